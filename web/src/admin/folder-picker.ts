// The administrator's server-folder picker. The dialog lives once in the frame
// (FolderPicker.vue beside it); any page asks for a folder and gets the chosen path, or
// null when the dialog was closed.
import { reactive } from 'vue'

export const folderPicker = reactive({
  show: false,
  start: '/',
  title: '选择文件夹',
  resolve: null as ((path: string | null) => void) | null,
})

export function pickServerFolder(start = '/', title = '选择文件夹'): Promise<string | null> {
  // A picker still open for another caller ends with nothing chosen.
  folderPicker.resolve?.(null)
  return new Promise((resolve) => {
    folderPicker.start = start || '/'
    folderPicker.title = title
    folderPicker.resolve = resolve
    folderPicker.show = true
  })
}

export function finishPick(path: string | null): void {
  const done = folderPicker.resolve
  folderPicker.resolve = null
  folderPicker.show = false
  done?.(path)
}
