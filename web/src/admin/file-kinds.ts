// The file kinds the server tells by the extension alone (lower-cased), the same lists it
// has: a file of any other extension is never listed as a video, a track or a page.
export const FILE_KINDS = {
  video: ['ts', 'flv', 'mkv', 'wmv', 'avi', 'mov', 'mp4', 'm3u8', 'webm', 'avchd'],
  music: ['mp3', 'wav', 'aif', 'mid', 'm4a'],
  image: ['jpg', 'png', 'bmp', 'gif', 'jpeg', 'webp'],
  subtitle: ['ass', 'srt', 'sbv', 'stl', 'webvtt'],
} as const

export type FileKind = keyof typeof FILE_KINDS

// The extension of a name as the server reads it: from the last ".", lower-cased.
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function kindOf(name: string): FileKind | null {
  const ext = extensionOf(name)
  for (const [kind, list] of Object.entries(FILE_KINDS) as Array<[FileKind, readonly string[]]>) {
    if (list.includes(ext)) return kind
  }
  return null
}

export const extensionList = (kind: FileKind): string => FILE_KINDS[kind].join('、')
