/*
 * Builds a case-folded name-to-value map from "name=value" lines in one pass, keeping each name's
 * first value.
 */
#include "components/language/detail/FirstValues.h"

namespace alang {

FirstValues::FirstValues(const QStringList& lines) {
  values_.reserve(lines.size());
  for (const QString& l : lines) {
    const qsizetype eq = l.indexOf(u'=');
    if (eq < 0) continue;
    const QString key = l.left(eq).toCaseFolded();
    if (!values_.contains(key)) values_.insert(key, l.mid(eq + 1));
  }
}

}  // namespace alang
