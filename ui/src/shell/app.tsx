// The root view. Until the workspaces exist it shows the product's title bar
// and a small panel that proves the road to the backend: the version answered
// by the backend, the quick clipboard action with the clipboard's text, files
// dropped onto the window and the document picker. Every text that comes from
// the backend or from files is rendered as text, never as markup.
import { useEffect, useState } from "preact/hooks";
import brandMark from "../../public/assets/64x64.png";
import {
  get_app_version,
  hold_subscription,
  in_app_shell,
  pick_documents,
  read_clipboard_text,
  subscribe_drag_drop,
  subscribe_quick_action,
  type DropEvent,
  type QuickAction,
} from "../bridge/bridge";

// Rejections are plain strings from the backend, error objects from the preview.
export function message_of(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function platform_class(userAgent: string): "mac" | "win" {
  return /Mac/i.test(userAgent) ? "mac" : "win";
}

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [quick, setQuick] = useState<{ action: QuickAction; text: string } | null>(null);
  const [drop, setDrop] = useState<DropEvent | null>(null);
  const [picked, setPicked] = useState<string | null>(null);

  useEffect(() => {
    document.body.setAttribute("data-os", platform_class(navigator.userAgent));
    get_app_version().then(setVersion, (e) => setProblem(message_of(e)));
    const releaseQuick = hold_subscription(
      subscribe_quick_action((action) => {
        read_clipboard_text().then(
          (text) => setQuick({ action, text }),
          (e) => setQuick({ action, text: message_of(e) }),
        );
      }),
    );
    const releaseDrop = hold_subscription(subscribe_drag_drop(setDrop));
    return () => {
      releaseQuick();
      releaseDrop();
    };
  }, []);

  const pick = () => {
    pick_documents().then(
      (outcomes) => {
        const ok = outcomes.filter((o) => o.ok).length;
        const errors = outcomes.filter((o) => o.err).map((o) => o.err);
        setPicked(`已载入 ${ok} 个文件` + (errors.length ? `；${errors.join("；")}` : ""));
      },
      (e) => setPicked(message_of(e)),
    );
  };

  return (
    <div class="app-frame">
      <header class="titlebar">
        <img class="brand-mark" src={brandMark} alt="" width={22} height={22} />
        <span class="titlebar-name">岑昕文档脱敏专家</span>
        {version !== null && <span class="titlebar-version">v{version}</span>}
      </header>
      <main class="bridge-panel">
        <section>
          <h2>后端连接</h2>
          <p data-testid="bridge-status" id="bridge-status">
            {problem !== null
              ? `连接失败：${problem}`
              : version === null
                ? "正在连接…"
                : in_app_shell()
                  ? `已连接桌面后端，版本 ${version}`
                  : `浏览器预览，版本 ${version}`}
          </p>
        </section>
        <section>
          <h2>剪贴板速用</h2>
          <p data-testid="quick-action">{quick ? (quick.action === "restore" ? "速还" : "速脱") : "—"}</p>
          <pre data-testid="quick-text" class="plain-text">{quick?.text ?? ""}</pre>
        </section>
        <section>
          <h2>拖入文件</h2>
          <p data-testid="drop-type">{drop ? drop.type : "—"}</p>
          <ul data-testid="drop-paths">
            {(drop?.paths ?? []).map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
          <button type="button" class="btn" data-testid="pick-documents" onClick={pick}>
            选择文档…
          </button>
          <p data-testid="pick-result">{picked ?? ""}</p>
        </section>
      </main>
    </div>
  );
}
