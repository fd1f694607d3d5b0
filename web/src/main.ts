import { createApp } from 'vue'
import App from './App.vue'
import { makeRouter } from './router'
import './style.css'

const router = makeRouter()
const app = createApp(App).use(router)

// index.html shows a loading state until the first page is ready (its scripts loaded, the
// session asked for), so the visitor never looks at an empty page.
router.isReady().then(
  () => app.mount('#app'),
  () => {
    const boot = document.querySelector('[data-test=boot]')
    if (boot) boot.textContent = '页面未能加载，请检查网络连接后刷新页面。'
  },
)
