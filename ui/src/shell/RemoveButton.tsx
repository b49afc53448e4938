// The "×" that takes an item out of a queue without selecting it.
export function RemoveButton({ title, onRemove }: { title: string; onRemove: () => void }) {
  return (
    <button
      type="button"
      class="queue-item-remove"
      title={title}
      aria-label={title}
      onClick={(e) => {
        e.stopPropagation();
        onRemove();
      }}
    >
      ×
    </button>
  );
}
