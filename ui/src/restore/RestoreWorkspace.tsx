// The view "批量还原": gate bar, then the restore queue, the AI text and the
// restored result side by side.
import { GateBar } from "./GateBar";
import { AiTextEditor } from "./AiTextEditor";
import { RestoredView } from "./RestoredView";
import { RestoreQueuePane } from "./RestoreQueuePane";
import { restore_totals } from "./restore_logic";
import type { Restore } from "./useRestore";

export interface RestoreWorkspaceProps {
  restore: Restore;
  globalMappingCount: number;
  highlightRestored: boolean;
  isDraggingFile: boolean;
  onToggleHighlightRestored: (on: boolean) => void;
  onImportKey: () => void;
  onExportKey: () => void;
}

export function RestoreWorkspace(p: RestoreWorkspaceProps) {
  const r = p.restore;
  const doc = r.restoreDocs.find((d) => d.id === r.activeRestoreId) ?? null;
  const result = doc ? (r.restoreResultsMap[doc.id] ?? null) : null;
  const totals = restore_totals(r.restoreResultsMap);
  return (
    <div class="workspace">
      <GateBar
        docCount={r.restoreDocs.length}
        exact={totals.exact}
        fuzzy={totals.fuzzy}
        activeHasFuzzy={(result?.fuzzyCount ?? 0) > 0}
        onConfirmCurrent={r.onConfirmCurrentFuzzy}
        onConfirmAll={r.onConfirmAllFuzzy}
        onExportKey={p.onExportKey}
      />
      <div class="panes">
        <RestoreQueuePane
          docs={r.restoreDocs}
          activeId={r.activeRestoreId}
          results={r.restoreResultsMap}
          mappingCount={p.globalMappingCount}
          isDraggingFile={p.isDraggingFile}
          onImportKey={p.onImportKey}
          onAddFiles={r.onAddRestoreFiles}
          onBrowserDrop={r.onBrowserRestoreDrop}
          onPasteBlank={() => r.onAddBlankRestoreDoc("")}
          onLoadDemo={r.onResetDemoDocs}
          onSelect={r.onSelectRestoreDoc}
          onRemove={r.onRemoveRestoreDoc}
          onBatchExport={r.onBatchRestoreExport}
          exporting={r.exporting}
        />
        <AiTextEditor
          doc={doc}
          onChange={r.onUpdateAiText}
          onCreate={r.onAddBlankRestoreDoc}
          onConvert={r.onConvertRestoreToPlainText}
          onResetDemo={r.onResetDemoDocs}
        />
        <RestoredView
          result={result}
          highlight={p.highlightRestored}
          onToggleHighlight={p.onToggleHighlightRestored}
          onCopy={r.onCopyRestored}
        />
      </div>
    </div>
  );
}
