// The side menu: what each account sees. Administrator entries are built only for
// administrators, so an ordinary account never sees (or calls) an administrator page.
import type { Component } from 'vue'
import {
  AlbumsOutline,
  BookOutline,
  CloudOutline,
  DocumentTextOutline,
  FilmOutline,
  FolderOpenOutline,
  HelpCircleOutline,
  HomeOutline,
  LibraryOutline,
  MusicalNotesOutline,
  OptionsOutline,
  PeopleOutline,
  PulseOutline,
  RadioOutline,
  SearchOutline,
  SettingsOutline,
  TvOutline,
} from '@vicons/ionicons5'
import type { LiveItem, MusicPlayList } from '../api/types'

export interface MenuEntry {
  key: string
  label: string
  // A client path below /web; entries without one are groups or sub-menus.
  path?: string
  icon?: Component
  group?: boolean
  children?: MenuEntry[]
}

export interface MenuInput {
  admin: boolean
  playLists: MusicPlayList[]
  lives: LiveItem[]
}

function link(path: string, label: string, icon?: Component): MenuEntry {
  return { key: path, path, label, icon }
}

function group(key: string, label: string, children: MenuEntry[]): MenuEntry {
  return { key, label, group: true, children }
}

// A sub-menu's entries: the page of them all, then one per record (records without an id
// have no page of their own).
function recordLinks(
  all: MenuEntry,
  records: Array<{ id?: number; name?: string }>,
  path: (id: number) => string,
  fallback: string,
): MenuEntry[] {
  return [
    all,
    ...records
      .filter((r): r is { id: number; name?: string } => typeof r.id === 'number')
      .map((r) => link(path(r.id), r.name || `${fallback} ${r.id}`)),
  ]
}

export function menuEntries({ admin, playLists, lives }: MenuInput): MenuEntry[] {
  const listChildren = recordLinks(link('/music/list', '全部歌单'), playLists, (id) => `/music/list/${id}`, '歌单')
  const liveChildren = recordLinks(link('/live', '全部频道'), lives, (id) => `/live?id=${id}`, '直播源')
  const entries: MenuEntry[] = [
    link('/', '首页', HomeOutline),
    group('group-library', '媒体', [
      link('/movie/local', '电影', FilmOutline),
      link('/tv/local', '电视剧', TvOutline),
      link('/music/local', '音乐', MusicalNotesOutline),
      link('/manga/local', '漫画', BookOutline),
      link('/search/list', '搜索', SearchOutline),
    ]),
    group('group-mine', '我的', [
      { key: 'sub-playlists', label: '歌单', icon: AlbumsOutline, children: listChildren },
      { key: 'sub-lives', label: '直播', icon: RadioOutline, children: liveChildren },
      link('/cloud', '客户端', CloudOutline),
    ]),
  ]
  if (admin) {
    entries.push(
      group('group-admin', '管理', [
        link('/medias/list', '媒体库', LibraryOutline),
        link('/medias/subscription', '索引任务', PulseOutline),
        link('/medias/live', '直播源', RadioOutline),
        link('/users/list', '账号管理', PeopleOutline),
        link('/files', '服务器文件', FolderOpenOutline),
        link('/logs', '系统日志', DocumentTextOutline),
      ]),
      group('group-settings', '设置', [
        link('/settings/meta', '元数据设置', OptionsOutline),
        link('/settings/encodingsettings', '转码设置', SettingsOutline),
        link('/settings/scrape', '目录规范', HelpCircleOutline),
      ]),
    )
  }
  return entries
}

export function menuPaths(entries: MenuEntry[]): string[] {
  return entries.flatMap((e) => [...(e.path ? [e.path] : []), ...menuPaths(e.children ?? [])])
}

// The entry to highlight for a client path: the entry itself, else the library page that
// leads to it (a movie folder highlights "电影").
export function activeMenuKey(path: string, entries: MenuEntry[]): string | null {
  const paths = new Set(menuPaths(entries))
  if (paths.has(path)) return path
  const parents: Array<[RegExp, string]> = [
    [/^\/movie\//, '/movie/local'],
    [/^\/tv\//, '/tv/local'],
    [/^\/music\/local\//, '/music/local'],
    [/^\/music\/list\//, '/music/list'],
    [/^\/manga\//, '/manga/local'],
    [/^\/search\//, '/search/list'],
  ]
  for (const [re, key] of parents) if (re.test(path) && paths.has(key)) return key
  return null
}

// The labels leading to an entry (group, sub-menu, entry), for the header's breadcrumb.
export function menuTrail(key: string | null, entries: MenuEntry[]): string[] {
  if (key === null) return []
  for (const e of entries) {
    if (e.key === key) return [e.label]
    const below = menuTrail(key, e.children ?? [])
    if (below.length) return [e.label, ...below]
  }
  return []
}
