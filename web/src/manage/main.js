// The management console's page.
import './style.css';
import { mountPage } from '../common/mount.js';

mountPage(() => import('./ManageScreen.vue'));
