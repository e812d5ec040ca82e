// The toast's states and what each one shows.

export type ToastState =
  | 'uploading'
  | 'copied'
  | 'deleting'
  | 'deleted'
  | 'delete_failed'
  | 'limit_reached'
  | 'failed';
export type ToastLook = 'neutral' | 'success' | 'failure';
export type ToastIcon = 'spinner' | 'check' | 'cross';
export type ToastButton = 'none' | 'delete' | 'deleting' | 'sign_up';

export interface ToastView {
  title: string;
  // null: the subtitle is the error that came with the state.
  subtitle: string | null;
  look: ToastLook;
  icon: ToastIcon;
  button: ToastButton;
  // Milliseconds until the toast hides itself; null stays until the next state.
  hideAfter: number | null;
}

export const TOAST_VIEWS: Readonly<Record<ToastState, ToastView>> = {
  uploading: {
    title: 'uploader.title',
    subtitle: 'uploader.subtitle',
    look: 'neutral',
    icon: 'spinner',
    button: 'none',
    hideAfter: null,
  },
  copied: {
    title: 'uploader.success.title',
    subtitle: 'uploader.success.subtitle',
    look: 'success',
    icon: 'check',
    button: 'delete',
    hideAfter: 15_000,
  },
  deleting: {
    title: 'uploader.success.title',
    subtitle: 'uploader.success.subtitle',
    look: 'success',
    icon: 'check',
    button: 'deleting',
    hideAfter: null,
  },
  deleted: {
    title: 'uploader.deleted.title',
    subtitle: 'uploader.deleted.subtitle',
    look: 'neutral',
    icon: 'check',
    button: 'none',
    hideAfter: 2_500,
  },
  delete_failed: {
    title: 'uploader.delete_failed.title',
    subtitle: 'uploader.delete_failed.subtitle',
    look: 'failure',
    icon: 'cross',
    button: 'delete',
    hideAfter: 15_000,
  },
  limit_reached: {
    title: 'uploader.limit.title',
    subtitle: 'uploader.limit.subtitle',
    look: 'failure',
    icon: 'cross',
    button: 'sign_up',
    hideAfter: 15_000,
  },
  // A capture or upload that failed where no system notification could say
  // so: the toast shows the error itself.
  failed: {
    title: 'uploader.failed.title',
    subtitle: null,
    look: 'failure',
    icon: 'cross',
    button: 'none',
    hideAfter: 15_000,
  },
};

export function isToastState(value: unknown): value is ToastState {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(TOAST_VIEWS, value);
}
