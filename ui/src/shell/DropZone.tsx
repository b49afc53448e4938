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
      <svg class="drop-zone-icon" viewBox="0 0 20 20" width="20" height="20" aria-hidden="true">
        <path
          d="M10 13V3.5M6 7.5l4-4 4 4M3.5 12.5v3a1 1 0 0 0 1 1h11a1 1 0 0 0 1-1v-3"
          fill="none"
          stroke="currentColor"
          stroke-width="1.6"
          stroke-linecap="round"
          stroke-linejoin="round"
        />
      </svg>
      <span>{dragging ? p.draggingText : p.text}</span>
    </button>
  );
}
