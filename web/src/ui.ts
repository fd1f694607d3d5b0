// Theme and the message and dialog services usable outside components (router guards,
// the API's signed-out handler).
import { createDiscreteApi, zhCN, dateZhCN, type GlobalThemeOverrides } from 'naive-ui'

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#4763f0',
    primaryColorHover: '#5f79f5',
    primaryColorPressed: '#3a52d6',
    primaryColorSuppl: '#5f79f5',
    borderRadius: '8px',
    fontFamily:
      '"PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", system-ui, -apple-system, "Segoe UI", sans-serif',
  },
  Layout: { color: '#f4f6fb', siderColor: '#ffffff', headerColor: '#ffffff' },
  Card: { borderRadius: '12px' },
  Menu: { itemHeight: '40px', borderRadius: '8px' },
  DataTable: { thColor: '#f7f8fb' },
}

export const configProviderProps = { locale: zhCN, dateLocale: dateZhCN, themeOverrides }

export const { message, dialog } = createDiscreteApi(['message', 'dialog'], {
  configProviderProps,
})

export const PRODUCT_NAME = '媒体服务器'
