// The install wizard's page.
import './style.css';
import { mountPage } from '../common/mount.js';

mountPage(() => import('./InstallScreen.vue'));
