// The catalogue of the search suite, written as SQL into products.db while the server is
// stopped, with the library folders it names: a movie with a real VP9 clip and subtitle
// files beside it, a show with two seasons and two episodes, a collection, a movie in a
// library nobody sees, and enough plain movies for a second page.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] })
}

// Library ids: 1 movie and 2 tv (the user's), 3 movie (nobody's), 4 music (the user's).
export const FILMS = 1
export const FILLERS = 30
export const PAGE_SIZE = 24

const text = (v) => (v === null || v === undefined ? 'NULL' : `'${String(v).replaceAll("'", "''")}'`)

// One entry as the indexer writes it: texts empty rather than NULL, genres beside it.
export function product(p) {
  const row = {
    id: p.id,
    parent_id: p.parent ?? null,
    gv: p.gv,
    media_id: p.lib,
    tmdb_id: p.tmdb ?? 0,
    collection_id: p.collection ?? null,
    type: p.type,
    title: p.title ?? '',
    overview: p.overview ?? '',
    cover: p.cover ?? `${p.gv}.jpg`,
    pic: '',
    area: '',
    language: p.language ?? '',
    vote_average: p.vote ?? 0,
    popularity: 0,
    path: p.path ?? '',
    season_name: p.seasonName ?? '',
    season_count: 0,
    season_number: p.season ?? 0,
    episode_name: p.episodeName ?? '',
    episode_count: 0,
    episode_number: p.episode ?? 0,
    adult: 0,
    success: 1,
    genre_str: (p.genres ?? []).join(','),
    tag_str: '',
    release_date: p.date ?? null,
    created_at: '2024-05-01 10:00:00+08:00',
    updated_at: '2024-05-01 10:00:00+08:00',
  }
  const cols = Object.keys(row).join(', ')
  const vals = Object.values(row)
    .map((v) => (typeof v === 'number' ? String(v) : text(v)))
    .join(', ')
  const genres = (p.genres ?? []).map((g) => `INSERT INTO j_product_genre(product_id, name) VALUES (${p.id}, ${text(g)});`)
  return [`INSERT INTO j_product(${cols}) VALUES (${vals});`, ...genres].join('\n')
}

export function makeCatalogue(root) {
  const at = (...p) => path.join(root, ...p)
  fs.mkdirSync(at('films', 'Alpha'), { recursive: true })
  fs.mkdirSync(at('shows', 'Zulu', 'Season 1'), { recursive: true })
  fs.mkdirSync(at('hidden'), { recursive: true })
  fs.mkdirSync(at('music'), { recursive: true })
  ffmpeg([
    '-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x180:rate=12',
    '-c:v', 'libvpx-vp9', '-b:v', '150k', '-deadline', 'realtime', '-cpu-used', '8', '-g', '6',
    at('films', 'Alpha', 'Alpha.webm'),
  ])
  const cue = '1\n00:00:00,000 --> 00:00:01,000\n字幕\n'
  for (const f of ['Alpha.srt', 'Alpha.en.ass', '._Alpha.srt']) fs.writeFileSync(at('films', 'Alpha', f), cue)
  fs.writeFileSync(at('films', 'Alpha', 'notes.txt'), 'no subtitle\n')
  fs.copyFileSync(at('films', 'Alpha', 'Alpha.webm'), at('shows', 'Zulu', 'Season 1', 'E01.webm'))
  fs.copyFileSync(at('films', 'Alpha', 'Alpha.webm'), at('shows', 'Zulu', 'Season 1', 'E02.webm'))

  const films = at('films')
  const shows = at('shows')
  const entries = [
    {
      id: 1, gv: 'gv1', lib: 1, type: 'movie', title: 'Alpha', tmdb: 501, collection: 10, language: 'en', vote: 7.3,
      overview: '一部测试影片。\n第二段说明 <b>不是标记</b>。', genres: ['Drama', 'Crime'], date: '2019-12-31 00:00:00+08:00',
      path: `${films}/Alpha/Alpha.webm`,
    },
    { id: 2, gv: 'gv2', lib: 1, type: 'movie', title: 'alpha', genres: ['Drama'], date: '2020-01-01 00:00:00+08:00', path: `${films}/alpha.mkv` },
    { id: 3, gv: 'gv3', lib: 2, type: 'tv', title: 'Zulu', genres: [' Crime'], path: `${shows}/Zulu`, overview: '一部测试剧集。' },
    { id: 4, gv: 'gv4', lib: 2, type: 'season', parent: 3, title: 'Zulu', season: 1, seasonName: '第 1 季', path: `${shows}/Zulu/Season 1` },
    { id: 5, gv: 'gv5', lib: 2, type: 'season', parent: 3, title: 'Zulu', season: 2, seasonName: '第 2 季', path: `${shows}/Zulu/Season 2` },
    { id: 6, gv: 'gv6', lib: 2, type: 'episode', parent: 4, title: 'Zulu', episode: 2, episodeName: '第二集', path: `${shows}/Zulu/Season 1/E02.webm` },
    { id: 7, gv: 'gv7', lib: 2, type: 'episode', parent: 4, title: 'Zulu', episode: 1, episodeName: '第一集', path: `${shows}/Zulu/Season 1/E01.webm` },
    { id: 8, gv: 'gv8', lib: 1, type: 'collection', tmdb: 10, title: 'Alpha 合集' },
    { id: 9, gv: 'gv9', lib: 3, type: 'movie', collection: 10, title: 'Hidden', path: at('hidden', 'h.mkv') },
    { id: 10, gv: 'gv10', lib: 4, type: 'movie', title: 'Song', genres: ['Music'], date: '1999-05-05 00:00:00+00:00', path: at('music', 's.mkv') },
    { id: 11, gv: 'gv11', lib: 1, type: 'movie', title: '', path: at('elsewhere', 'x.mkv') },
    { id: 12, gv: 'gv12', lib: 1, type: 'movie', title: 'Émile 100%_x', path: `${films}/e.mkv` },
  ]
  for (let i = 1; i <= FILLERS; i++) {
    const n = String(i).padStart(2, '0')
    entries.push({
      id: 100 + i, gv: `gv${100 + i}`, lib: 1, type: 'movie', title: `影片 ${n}`, vote: (i % 10) + 0.5,
      genres: i % 3 === 0 ? ['Drama'] : ['Comedy'], date: `20${String(i % 20).padStart(2, '0')}-06-01 00:00:00+08:00`,
      path: `${films}/filler-${n}.mkv`,
    })
  }
  return {
    libraries: [
      { id: 1, name: 'Films', type: 'movie', path: films },
      { id: 2, name: 'Shows', type: 'tv', path: shows },
      { id: 3, name: 'Hidden', type: 'movie', path: at('hidden') },
      { id: 4, name: 'Music', type: 'music', path: at('music') },
    ],
    catalogue: `BEGIN;\n${entries.map(product).join('\n')}\nCOMMIT;\n`,
    // Movies and shows of libraries 1 and 2.
    visible: entries.filter((e) => (e.lib === 1 || e.lib === 2) && (e.type === 'movie' || e.type === 'tv')).length,
  }
}

// Cover files for some entries; the others name a cover that is not there.
export function writeCovers(tmp, gvs) {
  const dir = path.join(tmp, 'cover')
  fs.mkdirSync(dir, { recursive: true })
  gvs.forEach((gv, i) => {
    const color = ['navy', 'maroon', 'teal', 'olive', 'purple'][i % 5]
    ffmpeg(['-f', 'lavfi', '-i', `color=c=${color}:s=200x300`, '-frames:v', '1', path.join(dir, `${gv}.jpg`)])
  })
}
