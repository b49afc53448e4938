// Confirms the batch export of the ticked redaction documents: the files to
// be written, the hidden Office properties found in them, and the option to
// save the session's mapping table as an encrypted key file alongside.
import type { RedactQueueDoc } from "../redact/queue_logic";
import type { DocRedactionResult } from "../vocabulary/records";
import { Switch } from "../shell/Switch";
import { first_click } from "../shell/useSingleFlight";
import {
  export_output_name,
  has_answer,
  is_office_ext,
  metadata_summary,
  skipped_secret_names,
  type DocumentMetadataReport,
} from "./export_logic";
import { Sheet } from "./Sheet";

export interface ExportConfirmSheetProps {
  docs: RedactQueueDoc[];
  resultsMap: Record<string, DocRedactionResult | undefined>;
  // The text each result was made from.
  answeredText: Record<string, string>;
  // An export runs: the button waits.
  exporting: boolean;
  scrubOfficeMetadata: boolean;
  metadataSummaries: DocumentMetadataReport[];
  keyOption: boolean;
  passphrase: string;
  onChangeKeyOption: (on: boolean) => void;
  onChangePassphrase: (text: string) => void;
  onToggleScrubOfficeMetadata: (on: boolean) => void;
  onClose: () => void;
  onConfirmExport: (withKey: boolean, passphrase: string) => void;
  onGoToRestoreDemo: () => void;
}

export function ExportConfirmSheet(p: ExportConfirmSheetProps) {
  const ticked = p.docs.filter((d) => d.selected);
  const skipped = skipped_secret_names(p.docs, p.resultsMap);
  const hasOffice = ticked.some((d) => is_office_ext(d.ext));
  const answered = (d: RedactQueueDoc) => has_answer(d, p.resultsMap, p.answeredText);
  const pending = ticked.filter((d) => !answered(d));
  const blocked = (p.keyOption && p.passphrase.trim() === "") || pending.length > 0 || p.exporting;
  const title = `批量脱敏导出 (${ticked.length} 份)`;
  return (
    <Sheet
      title={title}
      onClose={p.onClose}
      testId="export-sheet"
      footer={
        <>
          <button type="button" class="btn" onClick={p.onGoToRestoreDemo}>
            去批量还原演示
          </button>
          <span class="spacer" />
          <button
            type="button"
            class="btn btn-primary"
            disabled={blocked}
            aria-busy={p.exporting}
            onClick={first_click(() => p.onConfirmExport(p.keyOption, p.passphrase.trim()))}
          >
            {p.exporting ? "正在导出…" : "立即导出"}
          </button>
        </>
      }
    >
      {pending.length > 0 && (
        <div class="sheet-banner" role="status" data-testid="export-pending">
          {pending.length} 份文档尚在脱敏（{pending.map((d, i) => [i > 0 ? "、" : "", <bdi key={i}>{d.name}</bdi>])}
          ），完成后即可导出。
        </div>
      )}
      {skipped.length > 0 && (
        <div class="sheet-banner" role="status">
          已自动跳过 {skipped.length} 份含密级标识文档（{skipped.map((n, i) => [i > 0 ? "、" : "", <bdi key={i}>{n}</bdi>])}）。
        </div>
      )}
      <ul class="export-files" data-testid="export-files">
        {ticked.map((d) => (
          <li key={d.id}>
            <bdi class="export-file-name">{export_output_name(d.name, d.ext, !!d.sourcePath)}</bdi>
            <span class="export-file-count">
              {answered(d) ? `${p.resultsMap[d.id]?.mappings.length ?? 0} 处脱敏` : "脱敏中…"}
            </span>
          </li>
        ))}
      </ul>
      {hasOffice && (
        <div class="metadata-box">
          <Switch
            checked={p.scrubOfficeMetadata}
            onChange={p.onToggleScrubOfficeMetadata}
            label="同步脱敏批注/脚注，并清空文档作者与修改人元数据"
          />
          <div class="metadata-summary" data-testid="metadata-summary">
            {metadata_summary(p.metadataSummaries, p.scrubOfficeMetadata)}
          </div>
          <div class="sheet-note">注：清空的文件属性（作者、最后修改人、公司等）在还原阶段不会回填。</div>
        </div>
      )}
      <label class="sheet-check">
        <input type="checkbox" checked={p.keyOption} onChange={(e) => p.onChangeKeyOption(e.currentTarget.checked)} />
        同时导出 AES-256-GCM 加密统一还原钥匙 (.qmap)
      </label>
      {p.keyOption && (
        <input
          type="password"
          class="sheet-field"
          autocomplete="off"
          data-testid="export-passphrase"
          placeholder="设置 .qmap 还原口令（跨天还原时需输入此口令）"
          value={p.passphrase}
          onInput={(e) => p.onChangePassphrase(e.currentTarget.value)}
        />
      )}
    </Sheet>
  );
}
