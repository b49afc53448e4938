// The word-list view. Its editor comes with the word-list work; until then the
// view names what it will hold.
export function DictionaryView() {
  return (
    <section class="dict-view" aria-label="词库与白名单">
      <div class="empty-state">词库与白名单</div>
    </section>
  );
}
