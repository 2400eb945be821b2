#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

namespace alang {

// valueOf for every name of a list at once: the value of the first line of each name, by
// the name case-folded. A save that looks up each line's name costs one pass this way.
class FirstValues {
 public:
  explicit FirstValues(const QStringList& lines);
  QString operator()(const QString& name) const { return values_.value(name.toCaseFolded()); }

 private:
  QHash<QString, QString> values_;
};

}  // namespace alang
