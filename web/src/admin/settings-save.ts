// The save of a settings card: busy while it runs, its failure worded for people (shown in
// the card's save line), 已保存 once the server has taken the values.
import { message } from '../shared/ui'
import { useTask } from '../shared/task'

export function useSave(send: () => Promise<void>) {
  const { busy, error, run } = useTask(async () => {
    await send()
    message.success('已保存')
  })
  return { busy, error, save: run }
}
