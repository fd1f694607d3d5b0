// The library folders of the browser suite, made by ffmpeg's lavfi sources so Chromium can
// really decode them: a VP9 clip, MP3 tones, PNG and JPEG pages of known widths. Names are
// awkward on purpose (blanks, "#", "%", markup, non-ASCII, a file named only ".webm").
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] })
}

export function image(file, width, height, color) {
  fs.mkdirSync(path.dirname(file), { recursive: true })
  ffmpeg(['-f', 'lavfi', '-i', `color=c=${color}:s=${width}x${height}`, '-frames:v', '1', file])
}

// Library ids as the rows of the library database name them.
export const LIB = { movie: 4, tv: 8, music: 7, manga: 5 }

// Widths of the manga pages by file name; the server answers them ordered by their encoded
// URLs, so é.jpg (%C3%A9) comes first and 10.jpg before 2.png. JPEG widths stay even:
// the encoder rounds odd ones.
export const PAGE_WIDTHS = { '1.jpg': 100, '2.png': 102, '10.jpg': 110, 'é.jpg': 132 }
export const MARKUP_NAME = '<img src=x onerror=alert(1)>'

export function makeLibraries(root) {
  const at = (...p) => path.join(root, ...p)
  const dir = (...p) => fs.mkdirSync(at(...p), { recursive: true })

  // A 4 s clip with a key frame every half second, so a seek lands quickly.
  dir('films', 'Alien')
  const clip = at('films', 'trailer.webm')
  ffmpeg([
    '-f', 'lavfi', '-i', 'testsrc=duration=4:size=320x180:rate=12',
    '-c:v', 'libvpx-vp9', '-b:v', '150k', '-deadline', 'realtime', '-cpu-used', '8', '-g', '6', clip,
  ])
  image(at('films', 'cover.jpg'), 60, 90, 'navy')
  image(at('films', 'Alien', 'poster.jpg'), 60, 90, 'maroon')
  for (const name of [`${MARKUP_NAME}.webm`, '.webm', 'Clip 1 #100%.webm']) fs.copyFileSync(clip, at('films', 'Alien', name))
  dir('films', 'empty')
  // "+" in a page address reads as a blank unless the router writes it as %2B.
  dir('films', 'Best + Worst #1')
  fs.copyFileSync(clip, at('films', 'Best + Worst #1', 'Best.webm'))

  // A show: a video beside the seasons, a season without videos, and a link to a file,
  // which is listed as a season that cannot be read.
  dir('shows', 'show', 'Season 1')
  dir('shows', 'show', 'Extras')
  fs.copyFileSync(clip, at('shows', 'show', 'Season 1', 'E01 #1.webm'))
  fs.copyFileSync(clip, at('shows', 'show', 'Season 1', 'E02.webm'))
  fs.copyFileSync(clip, at('shows', 'show', 'Pilot.webm'))
  fs.symlinkSync('Season 1/E02.webm', at('shows', 'show', 'ep.webm'))

  // Music: the whole library walks Album first ("A" sorts before "a").
  dir('music', 'Album')
  const tone = (file, hz, seconds) =>
    ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=${seconds}`, '-c:a', 'libmp3lame', '-b:a', '48k', file])
  tone(at('music', 'Album', '01 晨曲.mp3'), 440, 6)
  tone(at('music', 'Album', '02 Second #2.mp3'), 660, 6)
  tone(at('music', 'a.mp3'), 550, 3)
  image(at('music', 'Album', 'cover.jpg'), 80, 80, 'green')

  // Manga: pages of distinct widths, a text file that is no page, an empty chapter.
  for (const [name, width] of Object.entries(PAGE_WIDTHS)) image(at('comics', 'Alpha', '01', name), width, 150, 'orange')
  fs.writeFileSync(at('comics', 'Alpha', '01', 'notes.txt'), 'not a page\n')
  image(at('comics', 'Alpha', 'cover.jpg'), 60, 90, 'purple')
  dir('comics', 'Alpha', '02')

  return [
    { id: LIB.movie, name: '电影 Films', type: 'movie', path: at('films') },
    { id: LIB.tv, name: 'Shows', type: 'tv', path: at('shows') },
    { id: LIB.music, name: 'Music', type: 'music', path: at('music') },
    { id: LIB.manga, name: 'Comics', type: 'manga', path: at('comics') },
  ]
}
