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
import type { LiveItem, MusicPlayList } from './api/types'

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

export function menuEntries({ admin, playLists, lives }: MenuInput): MenuEntry[] {
  const listChildren = [
    link('/music/list', '全部歌单'),
    ...playLists
      .filter((l) => typeof l.id === 'number')
      .map((l) => link(`/music/list/${l.id}`, l.name || `歌单 ${l.id}`)),
  ]
  const liveChildren = [
    link('/live', '全部频道'),
    ...lives
      .filter((l) => typeof l.id === 'number')
      .map((l) => link(`/live?id=${l.id}`, l.name || `直播源 ${l.id}`)),
  ]
  const entries: MenuEntry[] = [
    link('/', '首页', HomeOutline),
    {
      key: 'group-library',
      label: '媒体',
      group: true,
      children: [
        link('/movie/local', '电影', FilmOutline),
        link('/tv/local', '电视剧', TvOutline),
        link('/music/local', '音乐', MusicalNotesOutline),
        link('/manga/local', '漫画', BookOutline),
        link('/search/list', '搜索', SearchOutline),
      ],
    },
    {
      key: 'group-mine',
      label: '我的',
      group: true,
      children: [
        { key: 'sub-playlists', label: '歌单', icon: AlbumsOutline, children: listChildren },
        { key: 'sub-lives', label: '直播', icon: RadioOutline, children: liveChildren },
        link('/cloud', '客户端', CloudOutline),
      ],
    },
  ]
  if (admin) {
    entries.push(
      {
        key: 'group-admin',
        label: '管理',
        group: true,
        children: [
          link('/medias/list', '媒体库', LibraryOutline),
          link('/medias/subscription', '索引任务', PulseOutline),
          link('/medias/live', '直播源', RadioOutline),
          link('/users/list', '账号管理', PeopleOutline),
          link('/files', '服务器文件', FolderOpenOutline),
          link('/logs', '系统日志', DocumentTextOutline),
        ],
      },
      {
        key: 'group-settings',
        label: '设置',
        group: true,
        children: [
          link('/settings/meta', '元数据设置', OptionsOutline),
          link('/settings/encodingsettings', '转码设置', SettingsOutline),
          link('/settings/scrape', '目录规范', HelpCircleOutline),
        ],
      },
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
