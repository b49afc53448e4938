// The drop zone at the head of a queue: a click opens the file dialog; files
// dropped on the window arrive through the shell's drag-and-drop events.
export interface DropZoneProps {
  text: string;
  draggingText: string;
  isDragging: boolean;
  onClick: () => void;
  tour?: string;
}

export function DropZone(p: DropZoneProps) {
  return (
    <button
      type="button"
      class={`drop-zone${p.isDragging ? " dragging" : ""}`}
      data-tour={p.tour}
      onClick={p.onClick}
    >
      <span class="drop-zone-icon" aria-hidden="true">
        ⇪
      </span>
      <span>{p.isDragging ? p.draggingText : p.text}</span>
    </button>
  );
}
