import { describe, expect, it } from 'vitest'
import { ApiError } from './client'
import { explainError, explainMessage, FAILED } from './errors'

describe('explainMessage', () => {
  const table: Array<[string, string]> = [
    // an id in the page address
    ['strconv.ParseInt: parsing "abc": invalid syntax', '页面不存在'],
    ['strconv.ParseInt: parsing "99999999999999999999": value out of range', '页面不存在'],
    ['strconv.Atoi: parsing "x": invalid syntax', '页面不存在'],
    // a library or list
    ['record not found', '不存在，或没有共享给你'],
    ['not found', '文件或条目不存在'],
    ['not found ', '文件或条目不存在'],
    ['path is no media path', '这个路径不在媒体库中'],
    // the catalogue
    ['not found type', '没有这种类型的条目，请从上方选择类型'],
    ['not found media', '这个媒体库不存在，或没有共享给你'],
    ['not found your media', '这个条目所在的媒体库没有共享给你'],
    ['parsing time "19" as "2006": cannot parse "19" as "2006"', '年份应为四位数字'],
    ['not found uid', '播放会话已结束，请重新播放'],
    ['not found ffmpeg', '服务器上没有可用的 ffmpeg，无法转码播放'],
    ['转码失败', '转码失败'],
    ['database is locked', '资料库正忙（可能正在索引），请稍后再试'],
    ['open /media/films/x: permission denied', '服务器无法读取这个文件夹'],
    ['open /媒体/电影: permission denied', '服务器无法读取这个文件夹'],
    ['readdir /srv/a: permission denied', '服务器无法读取这个文件夹'],
    ['open /media/music: no such file or directory', '文件夹不存在，可能已被移动或删除'],
    ['open /媒体/电影: no such file or directory', '文件夹不存在，可能已被移动或删除'],
    // the guards, as they are
    ['请先登录', '请先登录'],
    ['没有权限', '没有权限'],
    // texts the API words for people, as they are
    ['账号或密码错误', '账号或密码错误'],
    ['用户名不能存在-_以外的符号', '用户名不能存在-_以外的符号'],
    ['请输入 6 - 42 位的密码', '请输入 6 - 42 位的密码'],
    ['密码不能存在 . _ ! # - 以外的符号', '密码不能存在 . _ ! # - 以外的符号'],
    ['该歌单已存在', '该歌单已存在'],
    ['请求失败（HTTP 404）', '请求失败（HTTP 404）'],
    // live sources and their imports
    ['parse "%zz": invalid URL escape "%zz"', '地址格式不正确：% 后面应是两位十六进制数字（% 本身请写作 %25）'],
    ['parse "/srv/100%.m3u": invalid URL escape "%.m"', '地址格式不正确：% 后面应是两位十六进制数字（% 本身请写作 %25）'],
    ['parse "my tv:1.m3u": first path segment in URL cannot contain colon', '地址格式不正确：冒号只能出现在 http:// 这样的协议名之后'],
    ['parse ":foo": missing protocol scheme', '地址格式不正确：冒号只能出现在 http:// 这样的协议名之后'],
    ['parse "http://exa mple.com/x": invalid character " " in host name', '地址格式不正确：主机名或端口有误'],
    ['parse "http://h:abc/x": invalid port ":abc" after host', '地址格式不正确：主机名或端口有误'],
    ['parse "http://u ser@h/x": net/url: invalid userinfo', '地址格式不正确'],
    ['parse "/a\\tb": net/url: invalid control character in URL', '地址格式不正确'],
    ['parse "http://[::1/x": missing \']\' in host', '地址格式不正确'],
    ['unable to open playlist URL: Get "http://h/a": playlist larger than 64 MiB', '播放列表太大，无法导入'],
    [
      'unable to open playlist URL: Get "http://h/a": Operation too slow. Less than 1 bytes/sec transferred the last 120 seconds',
      '对方服务器长时间没有发送数据，导入已中止',
    ],
    [
      'unable to open playlist URL: Get "http://127.0.0.1:1/a": Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn\'t connect to server',
      '无法连接播放列表所在的服务器',
    ],
    ['unable to open playlist URL: Get "http://h/a": Maximum (10) redirects followed', '播放列表地址跳转过多，或跳转到了 http(s) 以外的地址'],
    [
      'unable to open playlist URL: Get "http://h/a": Protocol "file" not supported or disabled in libcurl',
      '播放列表地址跳转过多，或跳转到了 http(s) 以外的地址',
    ],
    ['unable to open playlist URL: Get "http://": URL using bad/illegal format or missing URL', '无法下载播放列表，请检查地址是否可以访问'],
    ['unable to open playlist file: open : no such file or directory', '服务器上没有这个播放列表文件，请检查地址'],
    ['unable to open playlist file: open /srv/频道: no such file or directory', '服务器上没有这个播放列表文件，请检查地址'],
    ['unable to open playlist file: open /dev/zero: not a regular file', '这个路径不是普通文件，无法作为播放列表'],
    ['unable to open playlist file: read /srv/a.m3u: playlist larger than 64 MiB', '播放列表文件太大，无法导入'],
    ['unable to open playlist file: open /srv/a.m3u: permission denied', '服务器无法读取这个播放列表文件'],
    ['invalid m3u file format. Expected #EXTM3U file header', '内容不是 M3U 播放列表（第一行应以 #EXTM3U 开头）'],
    [
      'invalid m3u file format. Expected EXTINF metadata to contain track length and name data',
      '播放列表中有 #EXTINF 行缺少频道名称（逗号后的部分）',
    ],
    ['unable to parse length', '播放列表中有 #EXTINF 行的时长不是整数'],
    ['URI provided for playlist with no tracks', '播放列表在第一个 #EXTINF 之前出现了地址行'],
    ['open /tmp/ms/iptvs/7.json: permission denied', '服务器无法保存频道列表'],
    ['write tmp/iptvs/7.json: no space left on device', '服务器无法保存频道列表'],
    ['rename tmp/iptvs/7.json.tmp-1 tmp/iptvs/7.json: permission denied', '服务器无法保存频道列表'],
    // encoding settings refused with ffmpeg's own words
    ['无法运行这个 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径：fork/exec /nope: no such file or directory', '无法运行这个 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径'],
    ['这不是可用的 ffmpeg 程序（它的 -version 输出不以 ffmpeg version 开头），请填写 ffmpeg 的名称或完整路径：exit status 0', '这不是可用的 ffmpeg 程序，请填写 ffmpeg 的名称或完整路径'],
    ['这组转码设置无法试转码，请换一种硬件加速或视频编码：Device creation failed: -542398533.', '这组转码设置无法试转码，请换一种硬件加速或视频编码'],
    ['这组转码设置试转码后没有写出任何内容，请换一种硬件加速或视频编码', '这组转码设置试转码后没有写出任何内容，请换一种硬件加速或视频编码'],
    // the sign-in and account refusals are worded for people
    ['尝试次数过多，请 4 秒后再试', '尝试次数过多，请 4 秒后再试'],
    ['当前密码错误，请重新输入', '当前密码错误，请重新输入'],
    ['不能删除最后一个管理员账号，请保留至少一个管理员', '不能删除最后一个管理员账号，请保留至少一个管理员'],
    // anything else
    ['stat /srv/a: not a directory', FAILED],
    ['not implemented', FAILED],
    ['not found cover', FAILED],
    ['record not found.', FAILED],
    ['unexpected end of JSON input', FAILED],
    ['http: named cookie not present', FAILED],
    ['', FAILED],
    ['   ', FAILED],
  ]
  it.each(table)('%j shows %j', (msg, shown) => {
    expect(explainMessage(msg).text).toBe(shown)
  })

  it('keeps the text as given for the details', () => {
    expect(explainMessage('record not found')).toEqual({ text: '不存在，或没有共享给你', raw: 'record not found' })
    expect(explainMessage('not implemented')).toEqual({ text: FAILED, raw: 'not implemented' })
    expect(explainMessage('  ')).toEqual({ text: FAILED, raw: '' })
  })
})

describe('explainError', () => {
  it('reads API refusals, client failures and script errors alike', () => {
    expect(explainError(new ApiError('record not found', 'api')).text).toBe('不存在，或没有共享给你')
    expect(explainError(new ApiError('无法连接服务器，请检查网络', 'network')).text).toBe('无法连接服务器，请检查网络')
    expect(explainError(new TypeError("Cannot read properties of undefined (reading 'x')"))).toEqual({
      text: FAILED,
      raw: "Cannot read properties of undefined (reading 'x')",
    })
    expect(explainError('not found')).toEqual({ text: '文件或条目不存在', raw: 'not found' })
    expect(explainError(undefined)).toEqual({ text: FAILED, raw: '' })
  })
})
