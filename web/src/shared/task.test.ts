import { describe, expect, it } from 'vitest'
import { ApiError } from '../api/client'
import { useTask } from './task'

describe('useTask', () => {
  it('is busy while it runs and clears the failure of the run before', async () => {
    let release = () => {}
    let fail = true
    const task = useTask(
      () =>
        new Promise<void>((resolve, reject) => {
          release = () => (fail ? reject(new Error('服务器暂时无法读取账号列表')) : resolve())
        }),
    )
    expect(task.busy.value).toBe(false)
    const first = task.run()
    expect(task.busy.value).toBe(true)
    release()
    await first
    expect(task.busy.value).toBe(false)
    expect(task.error.value?.text).toBe('服务器暂时无法读取账号列表')

    fail = false
    const second = task.run()
    expect(task.error.value).toBeNull()
    release()
    await second
    expect([task.busy.value, task.error.value]).toEqual([false, null])
  })

  it('shows as running before its first run when asked to', () => {
    expect(useTask(async () => {}, true).busy.value).toBe(true)
  })

  it('words a refusal of the server for people', async () => {
    const task = useTask(async () => {
      throw new ApiError('record not found', 'api')
    })
    await task.run()
    expect(task.error.value?.raw).toBe('record not found')
    expect(task.error.value?.text).not.toBe('record not found')
  })
})
