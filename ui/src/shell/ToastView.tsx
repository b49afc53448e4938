// The toast: a dark pill at the top centre, above everything.
import { isolated_parts } from "./bidi";
import type { Toast } from "./useToast";

export function ToastView({ toast, onDismiss }: { toast: Toast | null; onDismiss: () => void }) {
  if (!toast) return null;
  const action = toast.actionLabel && toast.onAction ? toast.onAction : null;
  return (
    <div class={toast.message.includes("\n") ? "toast toast-multiline" : "toast"} role="status" key={toast.id}>
      <span class="toast-message">
        {isolated_parts(toast.message).map((part) => (part.isolated ? <bdi>{part.text}</bdi> : part.text))}
      </span>
      {action && (
        <button
          type="button"
          class="toast-action"
          onClick={() => {
            onDismiss();
            action();
          }}
        >
          {toast.actionLabel}
        </button>
      )}
    </div>
  );
}
