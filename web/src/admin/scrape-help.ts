// What the folder-layout help page (settings/scrape) says, one block per library type. The
// examples name only files the server lists (see file-kinds) and the NFO files the
// indexer reads.
import type { Component } from 'vue'
import { BookOutline, FilmOutline, MusicalNotesOutline, TvOutline } from '@vicons/ionicons5'
import { extensionList } from './file-kinds'

export interface Layout {
  key: string
  title: string
  icon: Component
  tree: string[]
  tips: string[]
}

export const layouts: Layout[] = [
  {
    key: 'movie',
    title: '电影',
    icon: FilmOutline,
    tree: [
      '电影库/',
      '├── 盗梦空间 (2010).mkv',
      '├── 盗梦空间 (2010).nfo',
      '└── 星际穿越 2014/',
      '    ├── 星际穿越.mkv',
      '    └── 星际穿越.nfo',
    ],
    tips: [
      '电影文件可以直接放在媒体库根目录，也可以各自放在一个子文件夹中（只识别一层子文件夹）。',
      '文件名中的年份有助于准确匹配；开头或结尾方括号、圆括号中的内容（如字幕组名）会被忽略。',
      '与视频同名的 .nfo 文件优先于在线搜索。',
      `可识别的视频文件：${extensionList('video')}（按扩展名识别）。`,
    ],
  },
  {
    key: 'tv',
    title: '电视剧',
    icon: TvOutline,
    tree: [
      '剧集库/',
      '└── 权力的游戏/',
      '    ├── tvshow.nfo',
      '    ├── Season 1/',
      '    │   ├── season.nfo',
      '    │   ├── S01E01.mkv',
      '    │   └── S01E02.mkv',
      '    └── Season 2/',
      '        └── S02E01.mkv',
    ],
    tips: [
      '每部剧一个文件夹，剧集文件夹中每季一个文件夹。',
      '季文件夹命名为 Season 1、Season.02 或 season 3；S01、Specials 等名称不会被识别为季。',
      '剧集文件命名为 S01E05（其后可跟标题），或直接用集数命名，如 05.mkv。',
      'tvshow.nfo、season.nfo 和与剧集同名的 .nfo 文件优先于在线搜索。',
    ],
  },
  {
    key: 'manga',
    title: '漫画',
    icon: BookOutline,
    tree: ['漫画库/', '└── 海贼王/', '    ├── 第001话/', '    │   ├── 001.jpg', '    │   └── 002.jpg', '    └── 第002话/', '        └── 001.png'],
    tips: [
      '每部漫画一个文件夹，其中每个章节一个文件夹，章节文件夹中存放图片。',
      '图片按文件名顺序显示，建议使用补零的序号。',
      `可识别的图片：${extensionList('image')}。`,
    ],
  },
  {
    key: 'music',
    title: '音乐',
    icon: MusicalNotesOutline,
    tree: ['音乐库/', '├── 专辑名/', '│   ├── 01 第一首歌.mp3', '│   └── 02 第二首歌.m4a', '└── 单曲.mp3'],
    tips: [
      '每张专辑一个文件夹，直接放在音乐库文件夹中：音乐页面把这些文件夹各列为一张专辑，曲目按文件名顺序排列，建议以序号开头。',
      '直接放在音乐库文件夹中的歌曲，列在以音乐库文件夹命名的一项中。',
      '“全部音乐”包含音乐库中任意层级的所有歌曲；专辑文件夹中更深的子文件夹不单独列出。',
      `可识别的音乐文件：${extensionList('music')}（按扩展名识别，其他格式的文件不会列出）。`,
    ],
  },
]
