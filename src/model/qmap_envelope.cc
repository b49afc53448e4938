/*
 * Turns envelope text into a record and back through the codec's RecordDef<QmapEnvelope> field
 * table.
 */
#include "model/qmap_envelope.h"

namespace tr::model {

Result<QmapEnvelope> parse_qmap_envelope_json(std::string_view text) {
  return codec::parse_json<QmapEnvelope>(text);
}

std::string serialize_qmap_envelope_pretty(const QmapEnvelope& e) { return codec::to_json_pretty(e); }

}  // namespace tr::model
