/*
 * Turns a request object into key and value pairs by writing it as JSON text, parsing that text
 * back into a document, flattening the document with json::EncodeQuery and adding the pairs in the
 * order produced.
 */
#include "cli/reqenc/query.h"

#include <kiv/json/document.h>

#include "cli/reqenc/value_json.h"

namespace kiv::reqenc {

base::Result<http::Values> EncodeQueryValues(const json::Object& object, json::NestedFormat nested,
                                             json::ArrayFormat array) {
  json::Document doc = json::Document::Parse(ValueToJson(json::Value(object)));
  json::QuerySettings settings{
      .nested = nested, .array = array, .null_text = "", .comma_keeps_empty = true};
  KIV_ASSIGN_OR_RETURN(auto pairs, json::EncodeQuery(doc.root(), settings));
  http::Values values;
  for (json::QueryPair& pair : pairs) values.Add(pair.key, pair.value);
  return values;
}

}  // namespace kiv::reqenc
