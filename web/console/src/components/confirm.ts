// One confirmation dialog for the whole console: `await confirmAction(text)`
// is true when the user agreed.
import { reactive } from 'vue';

export const pendingConfirm = reactive({
  open: false,
  message: '',
  resolve: null as ((ok: boolean) => void) | null,
});

export function confirmAction(message: string): Promise<boolean> {
  if (pendingConfirm.resolve) pendingConfirm.resolve(false);
  return new Promise((resolve) => {
    pendingConfirm.message = message;
    pendingConfirm.resolve = resolve;
    pendingConfirm.open = true;
  });
}

export function answerConfirm(ok: boolean): void {
  const r = pendingConfirm.resolve;
  pendingConfirm.open = false;
  pendingConfirm.resolve = null;
  if (r) r(ok);
}
