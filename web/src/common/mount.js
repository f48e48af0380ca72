// Mounts a page on #app: the shared frame with the page's screen, loaded on demand so the entry
// file stays small. Code reached from here is shared by both entries and must import no CSS
// (the entry's own style.css does that); the build checks it.
import { createApp, defineAsyncComponent } from 'vue';
import AppFrame from './AppFrame.vue';

export function mountPage(loadScreen) {
  const screen = defineAsyncComponent(loadScreen);
  createApp(AppFrame, { screen }).mount('#app');
}
