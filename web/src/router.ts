// The client's pages below /web/. /login, /live and /manga/view/:id stand alone; every other
// page sits inside the frame of menus. Pages are loaded on demand, one chunk each.
import { createRouter, createWebHistory, type RouteRecordRaw, type Router, type RouterHistory } from 'vue-router'
import { errorText, setSignedOutHandler } from './api/client'
import { clearUser, isAdmin, loadUser, session, sessionEnded } from './shared/session'
import { message, PRODUCT_NAME } from './shared/ui'

declare module 'vue-router' {
  interface RouteMeta {
    title?: string
    // Shown without a session (the sign-in page).
    public?: boolean
    // Administrators only; others are sent to the home page.
    admin?: boolean
  }
}

const framed: RouteRecordRaw[] = [
  { path: '', name: 'home', component: () => import('./frame/Home.vue'), meta: { title: '首页' } },
  { path: 'movie/local', component: () => import('./library/MovieLibraries.vue'), meta: { title: '电影' } },
  { path: 'movie/:id', name: 'movie', component: () => import('./library/MovieFolder.vue'), meta: { title: '电影' } },
  { path: 'tv/local', component: () => import('./library/TvLibraries.vue'), meta: { title: '电视剧' } },
  { path: 'tv/:id', name: 'tv', component: () => import('./library/TvFolder.vue'), meta: { title: '电视剧' } },
  { path: 'music/local', component: () => import('./library/MusicLibraries.vue'), meta: { title: '音乐' } },
  {
    path: 'music/local/:id',
    name: 'music-folder',
    component: () => import('./library/MusicFolder.vue'),
    meta: { title: '音乐' },
  },
  { path: 'music/list', component: () => import('./library/PlayLists.vue'), meta: { title: '歌单' } },
  {
    path: 'music/list/:id',
    name: 'play-list',
    component: () => import('./library/PlayListDetail.vue'),
    meta: { title: '歌单' },
  },
  { path: 'manga/local', component: () => import('./library/MangaLibraries.vue'), meta: { title: '漫画' } },
  { path: 'manga/:id', name: 'manga', component: () => import('./library/MangaFolder.vue'), meta: { title: '漫画' } },
  {
    path: 'search/list/:type?',
    name: 'search-list',
    component: () => import('./catalogue/SearchList.vue'),
    meta: { title: '搜索' },
  },
  {
    path: 'search/:id',
    name: 'search-detail',
    component: () => import('./catalogue/SearchDetail.vue'),
    meta: { title: '详情' },
  },
  {
    path: 'settings/meta',
    component: () => import('./admin/MetaSettings.vue'),
    meta: { title: '元数据设置', admin: true },
  },
  {
    path: 'settings/encodingsettings',
    component: () => import('./admin/EncodingSettings.vue'),
    meta: { title: '转码设置', admin: true },
  },
  {
    path: 'settings/scrape',
    component: () => import('./admin/ScrapeHelp.vue'),
    meta: { title: '目录规范', admin: true },
  },
  { path: 'user/info', component: () => import('./account/UserInfo.vue'), meta: { title: '个人信息' } },
  { path: 'files', component: () => import('./admin/Files.vue'), meta: { title: '服务器文件', admin: true } },
  { path: 'medias/list', component: () => import('./admin/Medias.vue'), meta: { title: '媒体库', admin: true } },
  { path: 'medias/subscription', component: () => import('./admin/Medias.vue'), meta: { title: '索引任务', admin: true } },
  { path: 'medias/live', component: () => import('./admin/LiveSources.vue'), meta: { title: '直播源', admin: true } },
  { path: 'users/list', component: () => import('./admin/UsersList.vue'), meta: { title: '账号管理', admin: true } },
  { path: 'cloud', component: () => import('./frame/Cloud.vue'), meta: { title: '客户端' } },
  { path: 'logs', component: () => import('./admin/Logs.vue'), meta: { title: '系统日志', admin: true } },
]

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('./account/Login.vue'),
    meta: { title: '登录', public: true },
  },
  { path: '/live', component: () => import('./live/Live.vue'), meta: { title: '直播' } },
  {
    path: '/manga/view/:id',
    name: 'manga-view',
    component: () => import('./library/MangaReader.vue'),
    meta: { title: '漫画阅读' },
  },
  { path: '/', component: () => import('./frame/AppFrame.vue'), children: framed },
  { path: '/:pathMatch(.*)*', name: 'unknown', redirect: '/' },
]

export function makeRouter(history: RouterHistory = createWebHistory('/web/')): Router {
  const router = createRouter({ history, routes, scrollBehavior: () => ({ top: 0 }) })

  router.beforeEach(async (to) => {
    if (to.meta.public) return true
    if (!session.user) {
      try {
        if (!(await loadUser())) return { name: 'login', query: { redirect: to.fullPath } }
      } catch (e) {
        message.error(errorText(e))
        return { name: 'login', query: { redirect: to.fullPath } }
      }
    }
    if (to.meta.admin && !isAdmin.value) {
      message.warning('没有权限访问该页面')
      return { name: 'home' }
    }
    return true
  })

  router.afterEach((to) => {
    document.title = to.meta.title ? `${to.meta.title} · ${PRODUCT_NAME}` : PRODUCT_NAME
  })

  // Any API call (or media file) that finds the session gone sends the visitor to sign in,
  // saying that the session ended, then back.
  setSignedOutHandler(() => {
    clearUser()
    const current = router.currentRoute.value
    if (current.meta.public) return
    sessionEnded.value = true
    void router.replace({ name: 'login', query: { redirect: current.fullPath } })
  })

  return router
}
