// The account range of the page: the title bar's account button, the login
// dialog (sign in or create an account, binding this device) and the account
// dialog (who is signed in; signing out unbinds the device). Everything the
// service says is shown as text.
import { IN_DESKTOP, errorText } from '../bridge/desktop.ts';
import { queryLocalIp, readClientIdentity } from '../bridge/identity.ts';
import { appVersion } from '../bridge/window.ts';
import { requireElement } from '../ui/dom.ts';
import type { StatusLevel } from '../common/statusLevel.ts';
import { AccountClient } from './accountClient.ts';

export interface AccountUi {
  notify(text: string, level?: StatusLevel): void;
}

interface Account {
  userId: string;
  userName: string;
  displayName: string;
}

type LoginMode = 'login' | 'register';

const CONFIRM_MS = 3000;

let client: AccountClient | null = null;
let current: Account | null = null;
let mode: LoginMode = 'login';
let confirmTimer: ReturnType<typeof setTimeout> | null = null;
let notify: AccountUi['notify'] = () => {};

function look<T extends HTMLElement = HTMLElement>(id: string): T {
  return requireElement<T>(`#${id}`);
}

async function versionOfApp(): Promise<string> {
  if (!IN_DESKTOP) return '0.0.0';
  try {
    return (await appVersion()) || '0.0.0';
  } catch {
    return '0.0.0';
  }
}

async function deviceTypeOf(): Promise<string> {
  try {
    return (await readClientIdentity()).deviceType || 'Quorvex';
  } catch (error) {
    console.warn('[账号] 读取设备类型失败，使用兜底值:', errorText(error));
    return 'Quorvex';
  }
}

export async function accountClientOnce(): Promise<AccountClient> {
  if (!client) {
    const [version, deviceType] = await Promise.all([versionOfApp(), deviceTypeOf()]);
    client ??= new AccountClient({
      identity: readClientIdentity,
      localIp: queryLocalIp,
      appVersion: version,
      deviceType,
      debug: false,
    });
  }
  return client;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

function accountFrom(data: Record<string, unknown>): Account {
  const userName = text(data['userName']);
  return { userId: text(data['userId']), userName, displayName: text(data['displayName']) || userName };
}

export function refreshLoginButton(): void {
  const button = look('loginBtn');
  if (current) {
    look('loginBtnText').textContent = current.displayName || current.userName;
    button.classList.add('logged-in');
    button.title = `账号：${current.userName}（点击查看 / 退出）`;
  } else {
    look('loginBtnText').textContent = '登录';
    button.classList.remove('logged-in');
    button.title = '登录 / 注册账号';
  }
}

export async function checkAccountAtStart(): Promise<'auth' | 'anonymous' | 'unreachable'> {
  const api = await accountClientOnce();
  const stored = api.getSession();
  current = stored ? { userId: stored.userId, userName: stored.userName, displayName: stored.displayName } : null;
  refreshLoginButton();
  const reply = await api.me();
  if (!reply.success || !reply.data) return current ? 'auth' : 'unreachable';
  current = reply.data['isLoggedIn'] === true && reply.data['userId'] ? accountFrom(reply.data) : null;
  refreshLoginButton();
  return current ? 'auth' : 'anonymous';
}

function showError(message: string): void {
  const line = look('loginError');
  line.textContent = message;
  line.hidden = message === '';
}

export function openLoginDialog(next: LoginMode): void {
  mode = next;
  showError('');
  look<HTMLInputElement>('loginPassword').value = '';
  const register = next === 'register';
  look('loginTitle').textContent = register ? '注册账号' : '登录';
  look('loginHint').textContent = register
    ? '注册后本机将绑定到新账号；一个账号可以绑定多台设备。不登录也可以直接关闭，继续匿名使用。'
    : '登录后本机将绑定到该账号；不登录也可以直接关闭，继续匿名使用（服务端会把本机记为匿名终端）。';
  look('loginSubmit').textContent = register ? '注册' : '登录';
  look('loginModeToggle').textContent = register ? '已有账号？登录' : '没有账号？注册';
  look('loginDisplayNameField').hidden = !register;
  look('loginModal').hidden = false;
  look<HTMLInputElement>('loginUser').focus();
  look('loginServer').hidden = true;
}

export async function submitLogin(): Promise<void> {
  const userName = look<HTMLInputElement>('loginUser').value.trim();
  const password = look<HTMLInputElement>('loginPassword').value;
  const displayName = look<HTMLInputElement>('loginDisplayName').value.trim();
  showError('');
  if (!userName) return showError('请输入用户名');
  if (!password) return showError('请输入密码');
  const submit = look<HTMLButtonElement>('loginSubmit');
  const register = mode === 'register';
  submit.disabled = true;
  submit.textContent = register ? '注册中…' : '登录中…';
  try {
    const api = await accountClientOnce();
    const reply = register ? await api.register(userName, password, displayName) : await api.login(userName, password);
    if (!reply.success || !reply.data) {
      showError(text(reply.message) || '操作失败，请稍后再试');
      return;
    }
    current = accountFrom(reply.data);
    refreshLoginButton();
    look('loginModal').hidden = true;
    notify(`${register ? '已注册并登录：' : '已登录：'}${current.displayName}`, 'ok');
  } catch (error) {
    showError(errorText(error));
  } finally {
    submit.disabled = false;
    submit.textContent = register ? '注册' : '登录';
  }
}

function setAccountStatus(message: string, level: StatusLevel = 'info'): void {
  const line = look('accountStatus');
  line.textContent = message;
  line.dataset['level'] = level;
}

function setLogoutButton(label: string, confirming: boolean): void {
  const button = look('accountLogout');
  button.textContent = label;
  button.dataset['confirm'] = confirming ? '1' : '0';
}

function stopConfirmTimer(): void {
  if (confirmTimer !== null) clearTimeout(confirmTimer);
  confirmTimer = null;
}

export function openAccountDialog(): void {
  if (!current) return openLoginDialog('login');
  look('accountInfo').textContent =
    `当前账号：${current.displayName}（${current.userName}） · 用户 ID：${current.userId}`;
  stopConfirmTimer();
  setLogoutButton('退出登录', false);
  look<HTMLButtonElement>('accountLogout').disabled = false;
  setAccountStatus('');
  look('accountModal').hidden = false;
  look('accountServer').hidden = true;
}

export async function unbindWithConfirm(): Promise<void> {
  const button = look<HTMLButtonElement>('accountLogout');
  if (button.dataset['confirm'] !== '1') {
    setLogoutButton('确认解除绑定', true);
    setAccountStatus('再点一次「确认解除绑定」才会执行（3 秒内有效）。', 'warn');
    stopConfirmTimer();
    confirmTimer = setTimeout(() => {
      confirmTimer = null;
      if (button.dataset['confirm'] !== '1') return;
      setLogoutButton('退出登录', false);
      setAccountStatus('');
    }, CONFIRM_MS);
    return;
  }
  stopConfirmTimer();
  setLogoutButton('正在解除绑定…', false);
  button.disabled = true;
  setAccountStatus('');
  try {
    const api = await accountClientOnce();
    const reply = await api.unbindDevice();
    if (!reply.success) {
      setAccountStatus(`解除绑定失败：${text(reply.message) || '未知原因'}\n服务端：${api.apiBase}` +
        '（解绑需要服务端可达，请先启动或检查服务端）', 'err');
      return;
    }
    api.clearSession();
    current = null;
    refreshLoginButton();
    look('accountModal').hidden = true;
    notify('已退出登录：本机已解除账号绑定', 'ok');
  } catch (error) {
    setAccountStatus(`解除绑定失败：${errorText(error)}`, 'err');
  } finally {
    button.disabled = false;
    button.textContent = '退出登录';
  }
}

function closeOnBackdrop(modal: HTMLElement): void {
  modal.addEventListener('click', (event) => {
    if (event.target === modal) modal.hidden = true;
  });
}

export function wireAccount(): void {
  refreshLoginButton();
  look('loginBtn').addEventListener('click', () => (current ? openAccountDialog() : openLoginDialog('login')));

  const loginModal = look('loginModal');
  look('loginClose').addEventListener('click', () => {
    loginModal.hidden = true;
  });
  closeOnBackdrop(loginModal);
  look('loginModeToggle').addEventListener('click', () => openLoginDialog(mode === 'login' ? 'register' : 'login'));
  look('loginSubmit').addEventListener('click', () => void submitLogin());
  for (const id of ['loginUser', 'loginPassword', 'loginDisplayName']) {
    look(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        void submitLogin();
      }
    });
  }

  const accountModal = look('accountModal');
  for (const id of ['accountClose', 'accountDone']) {
    look(id).addEventListener('click', () => {
      accountModal.hidden = true;
    });
  }
  closeOnBackdrop(accountModal);
  look('accountLogout').addEventListener('click', () => void unbindWithConfirm());

  checkAccountAtStart().then(
    (state) => {
      if (state === 'anonymous') openLoginDialog('login');
    },
    (error) => console.warn('[账号] 启动时查询账号失败:', errorText(error)),
  );
}

// The page's hook: the account button, both dialogs and the start-up check.
export function installAccount(ui: AccountUi): void {
  notify = ui.notify;
  wireAccount();
}
