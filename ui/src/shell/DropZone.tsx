// The drop zone at the head of a queue: a click opens the file dialog; in the
// desktop shell dropped files arrive through the shell's drag-and-drop
// events, in an ordinary browser through the zone's own drop events.
import { useState } from "preact/hooks";
import { in_app_shell } from "../bridge/bridge";

export interface DropZoneProps {
  text: string;
  draggingText: string;
  isDragging: boolean;
  onClick: () => void;
  // Files dropped on the zone outside the desktop shell.
  onBrowserDrop?: (files: File[]) => void;
  tour?: string;
}

export function DropZone(p: DropZoneProps) {
  const [over, setOver] = useState(false);
  const browser = p.onBrowserDrop && !in_app_shell();
  const dragging = p.isDragging || over;
  return (
    <button
      type="button"
      class={`drop-zone${dragging ? " dragging" : ""}`}
      data-tour={p.tour}
      onClick={p.onClick}
      onDragOver={
        browser
          ? (e) => {
              e.preventDefault();
              setOver(true);
            }
          : undefined
      }
      onDragLeave={browser ? () => setOver(false) : undefined}
      onDrop={
        browser
          ? (e) => {
              e.preventDefault();
              setOver(false);
              p.onBrowserDrop!([...(e.dataTransfer?.files ?? [])]);
            }
          : undefined
      }
    >
      <span class="drop-zone-icon" aria-hidden="true">
        ⇪
      </span>
      <span>{dragging ? p.draggingText : p.text}</span>
    </button>
  );
}
