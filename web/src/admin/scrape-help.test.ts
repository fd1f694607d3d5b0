import { describe, expect, it } from 'vitest'
import { extensionOf, kindOf } from './file-kinds'
import { layouts } from './scrape-help'

describe('the folder-layout help', () => {
  // The indexer also reads NFO files beside the videos.
  const allowed: Record<string, Array<string | null>> = {
    movie: ['video', 'nfo'],
    tv: ['video', 'nfo'],
    manga: ['image'],
    music: ['music'],
  }
  it.each(layouts.map((l) => [l.key, l] as const))('%s names only files the server lists', (key, l) => {
    const files = l.tree.filter((line) => !line.endsWith('/')).map((line) => line.replace(/^[\s│├└─]+/, ''))
    expect(files.length).toBeGreaterThan(0)
    for (const f of files) {
      const kind = extensionOf(f) === 'nfo' ? 'nfo' : kindOf(f)
      expect(allowed[key], f).toContain(kind)
    }
  })
})

describe('file kinds', () => {
  const table: Array<[string, string | null]> = [
    ['Movie.MKV', 'video'],
    ['sub.vtt', null],
    ['sub.webvtt', 'subtitle'],
    ['song.aiff', null],
    ['song.aif', 'music'],
    ['song.flac', null],
    ['README', null],
    ['.mp4', 'video'],
    ['a.b.JPEG', 'image'],
  ]
  it.each(table)('%s is %s', (name, kind) => expect(kindOf(name)).toBe(kind))
})
