// The only place that knows how the page talks to the back end.
//
// Every call is one message {id, window, kind, name, args} handed to the web
// view's script message handler, whose promise settles with {ok, value} or
// {ok: false, error}. The back end delivers events by calling
// window.__pn.event(name, payload). Screens use invoke, listen, emit and shell
// and never see the transport, so tests can swap it for a fake back end.

import { windowLabel, type WindowLabel } from './shell/route';

export type CallKind = 'invoke' | 'shell' | 'emit';

export interface CallMessage {
  id: number;
  window: WindowLabel;
  kind: CallKind;
  name: string;
  args: Record<string, unknown>;
}

export type Reply = { ok: true; value?: unknown } | { ok: false; error: string };

// A transport takes one message and settles with the back end's reply.
export type Transport = (message: CallMessage) => Promise<unknown>;

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

interface BridgeGlobal {
  webkit?: { messageHandlers?: { pn?: ScriptMessageHandler } };
  __pn?: { event(name: string, payload: unknown): void };
  location?: { search: string };
}

const root = globalThis as unknown as BridgeGlobal;

let nextId = 1;
let installed: Transport | null = null;
const listeners = new Map<string, Set<(payload: unknown) => void>>();

// Turns whatever a rejection carries into the text the screens show: the
// message of an error object, else its string form.
export function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

function webkitTransport(): Transport | null {
  const handler = root.webkit?.messageHandlers?.pn;
  if (!handler || typeof handler.postMessage !== 'function') return null;
  return (message) => Promise.resolve(handler.postMessage(message));
}

// Lets tests replace the transport; null goes back to the web view's handler.
export function installTransport(transport: Transport | null): void {
  installed = transport;
}

function currentLabel(): WindowLabel {
  return windowLabel(root.location?.search ?? '');
}

async function call(kind: CallKind, name: string, args: Record<string, unknown>): Promise<unknown> {
  const transport = installed ?? webkitTransport();
  if (!transport) throw 'no back end: the page runs outside PixelNook';
  const message: CallMessage = { id: nextId++, window: currentLabel(), kind, name, args };
  let reply: unknown;
  try {
    reply = await transport(message);
  } catch (reason) {
    throw errorText(reason);
  }
  if (!reply || typeof reply !== 'object' || !('ok' in reply)) {
    throw `malformed reply to ${name}`;
  }
  const r = reply as Reply;
  if (r.ok === true) return r.value ?? null;
  throw typeof r.error === 'string' ? r.error : errorText(r.error);
}

// Calls a back-end command. A failure rejects with the error string.
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return call('invoke', name, args) as Promise<T>;
}

// Sends a page-to-page event to every window, this one included.
export function emit(event: string, payload: unknown): Promise<void> {
  return call('emit', event, { event, payload }).then(() => undefined);
}

// Subscribes to an event; the answer removes exactly this subscription.
export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const wrapped = (payload: unknown) => handler(payload as T);
  set.add(wrapped);
  return () => {
    const current = listeners.get(name);
    current?.delete(wrapped);
    if (current && current.size === 0) listeners.delete(name);
  };
}

// Events that arrive while the page starts wait until its screen has
// subscribed (holdEvents, then releaseEvents once the screen is mounted), so a
// shortcut pressed while the program starts is not lost. The oldest go first
// beyond this many.
const maxHeldEvents = 64;
let held: Array<[string, unknown]> | null = null;

export function holdEvents(): void {
  held ??= [];
}

export function releaseEvents(): void {
  const waiting = held ?? [];
  held = null;
  for (const [name, payload] of waiting) deliver(name, payload);
}

// Delivers one event to its subscribers, or keeps it while events are held.
export function dispatchEvent(name: string, payload: unknown): void {
  if (held) {
    if (held.length === maxHeldEvents) held.shift();
    held.push([name, payload]);
    return;
  }
  deliver(name, payload);
}

// A subscriber that throws is reported and does not keep the event from the
// others.
function deliver(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`[pixelnook] event handler for ${name} failed:`, error);
    }
  }
}

root.__pn = { event: dispatchEvent };

export interface WindowPosition {
  x: number;
  y: number;
  scale: number;
}

function shellCall<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return call('shell', name, args) as Promise<T>;
}

// Window-shell operations for the calling window.
export const shell = {
  show: () => shellCall<void>('window.show'),
  hide: () => shellCall<void>('window.hide'),
  focus: () => shellCall<void>('window.focus'),
  // The address of the picture a see-through window paints under its page
  // when it shows next, or null when the desktop shows through by itself.
  backdrop: () => shellCall<string | null>('window.backdrop'),
  // Outer position in physical pixels and the scale of the window's monitor.
  position: async (): Promise<WindowPosition> => {
    const value = await shellCall<Partial<WindowPosition> | null>('window.position');
    const x = Number(value?.x);
    const y = Number(value?.y);
    if (!Number.isFinite(x) || !Number.isFinite(y)) throw 'window position unavailable';
    const scale = Number(value?.scale);
    return { x, y, scale: Number.isFinite(scale) && scale > 0 ? scale : 0 };
  },
  showByLabel: (label: string) => shellCall<void>('window.showByLabel', { label }),
  writeClipboard: (text: string) => shellCall<void>('clipboard.writeText', { text }),
  notify: (title: string, body: string) => shellCall<void>('notify', { title, body }),
  notificationPermission: (request = false) =>
    shellCall<string>('notify.permission', request ? { request: true } : {}),
  openUrl: (url: string) => shellCall<void>('openUrl', { url }),
  autostartIsEnabled: () => shellCall<boolean>('autostart.isEnabled'),
  autostartEnable: () => shellCall<void>('autostart.enable'),
  autostartDisable: () => shellCall<void>('autostart.disable'),
  // The program's own global shortcuts stop acting while this window holds
  // them suspended (the key recorder records), so that a combination already
  // in use reaches the page instead of starting a capture. The back end
  // restores them when the window hides or its page goes away.
  suspendShortcuts: () => shellCall<void>('shortcuts.suspend'),
  resumeShortcuts: () => shellCall<void>('shortcuts.resume'),
};
