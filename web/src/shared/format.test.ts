import { describe, expect, it } from 'vitest'
import { durationText } from './format'

describe('a duration of the server in Chinese units', () => {
  it.each([
    ['12m9.575809119s', '12 分 9 秒'],
    ['26h3m7.250000001s', '1 天 2 小时 3 分 7 秒'],
    ['3m0.5s', '3 分 0 秒'],
    ['42.1s', '42 秒'],
    ['1h0m5s', '1 小时 0 分 5 秒'],
    ['48h0m0s', '2 天 0 小时 0 分 0 秒'],
    ['850ms', '不到 1 秒'],
    ['3.2µs', '不到 1 秒'],
    ['17ns', '不到 1 秒'],
    ['0s', '不到 1 秒'],
    // Not a duration: shown as it is.
    ['已启用', '已启用'],
    ['', ''],
    ['12 minutes', '12 minutes'],
    ['5x', '5x'],
  ])('%j reads %j', (text, shown) => expect(durationText(text)).toBe(shown))
})
