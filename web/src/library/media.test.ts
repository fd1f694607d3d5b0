import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { baseName, folderLink, itemLabel, mangaReaderLink, musicLink, parentPath, queryText } from './media'
import { makeRouter } from '../router'

describe('path helpers', () => {
  it('names the last element', () => {
    const table: Array<[string | undefined, string]> = [
      ['/4/Alien/Clip 1.mp4', 'Clip 1.mp4'],
      ['/4/Alien/', 'Alien'],
      ['/4', '4'],
      ['/', '/'],
      ['x', 'x'],
      ['', ''],
      [undefined, ''],
    ]
    for (const [p, want] of table) expect(baseName(p), String(p)).toBe(want)
  })

  it('goes up one folder, the root staying the root', () => {
    const table: Array<[string, string]> = [
      ['/home/user', '/home'],
      ['/home', '/'],
      ['/', '/'],
      ['//', '/'],
      ['/home/user/', '/home'],
      ['/a//b', '/a'],
      ['x', '.'],
      ['a/b', 'a'],
      ['.', '.'],
    ]
    for (const [p, want] of table) expect(parentPath(p), p).toBe(want)
  })

  it('labels items without a name by their path, then the fallback', () => {
    expect(itemLabel({ name: 'Clip', path: '/4/Clip.mp4' }, '?')).toBe('Clip')
    expect(itemLabel({ title: 'Alien', path: '/4/Alien' }, '?')).toBe('Alien')
    expect(itemLabel({ path: '/4/Alien/.mp4' }, '?')).toBe('.mp4')
    expect(itemLabel({}, '未命名')).toBe('未命名')
  })

  it('reads one query value', () => {
    expect(queryText('/4/a')).toBe('/4/a')
    expect(queryText(['/4/a', '/4/b'])).toBe('/4/a')
    expect(queryText(null)).toBeUndefined()
    expect(queryText(undefined)).toBeUndefined()
    expect(queryText('')).toBe('')
  })
})

describe('links of the library pages', () => {
  const router = makeRouter(createMemoryHistory())
  // A media path goes out and comes back exactly, whatever it holds.
  const paths = ['/4/Alien', '/4/a+b', '/4/A#B', '/4/100%', '/4/x?y=1&z', '/4/é 1', '/4/a/b/c']

  it.each(paths)('keeps %s through the page address', (p) => {
    for (const to of [folderLink('movie', 4, p), folderLink('tv', 4, p), folderLink('manga', 4, p), mangaReaderLink(4, p), musicLink(4, p)]) {
      const href = router.resolve(to!).fullPath
      const back = router.resolve(href)
      expect(back.query.path, href).toBe(p)
    }
  })

  it('writes "+" so that it does not read back as a blank', () => {
    expect(router.resolve(folderLink('movie', 4, '/4/a+b')!).fullPath).toBe('/movie/4?path=/4/a%2Bb')
  })

  it('leads to the pages of the kind', () => {
    expect(router.resolve(folderLink('movie', 4, '/4')!).path).toBe('/movie/4')
    expect(router.resolve(folderLink('tv', 8, '/8/show')!).path).toBe('/tv/8')
    expect(router.resolve(folderLink('manga', 5, '/5/Alpha')!).path).toBe('/manga/5')
    expect(router.resolve(mangaReaderLink(5, '/5/Alpha/01')).path).toBe('/manga/view/5')
    expect(router.resolve(musicLink(7, '/7/Album')!).path).toBe('/music/local/7')
  })

  it('opens the whole music library without any path, and nothing for a folder without one', () => {
    const whole = router.resolve(musicLink(7, undefined, true)!)
    expect(whole.fullPath).toBe('/music/local/7')
    expect('path' in whole.query).toBe(false)
    expect(musicLink(7, undefined)).toBeUndefined()
    expect(folderLink('movie', 4, undefined)).toBeUndefined()
    expect(folderLink('movie', undefined, '/4')).toBeUndefined()
  })
})
