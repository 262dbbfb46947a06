/*
 * Picks the folder and the name filter for the page's file chooser by mapping each accepted entry
 * to MIME types through the system's MIME database. The pictures folder is chosen only when every
 * entry resolves to image types alone. The filter gathers each entry's glob patterns, and gives up
 * on the whole filter as soon as one entry yields none.
 */
#include "platform/linux/qt/file_chooser.h"

#include <algorithm>

#include <QDir>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace velmora::platform::linux_qt {
namespace {

// The MIME types one accepted entry stands for.
QList<QMimeType> mime_types_of(const QString& accepted) {
  const QMimeDatabase database;
  if (accepted.startsWith(u'.')) {
    return {
        database.mimeTypeForFile(QStringLiteral("file") + accepted, QMimeDatabase::MatchExtension)};
  }
  if (accepted.endsWith(QStringLiteral("/*"))) {
    const QString group = accepted.chopped(1);  // "image/"
    QList<QMimeType> found;
    for (const QMimeType& type : database.allMimeTypes()) {
      if (type.name().startsWith(group)) found.push_back(type);
    }
    return found;
  }
  // An unknown name gives no types, so such an entry is neither a picture type nor filterable.
  const QMimeType type = database.mimeTypeForName(accepted);
  return type.isValid() ? QList<QMimeType>{type} : QList<QMimeType>{};
}

bool is_picture_type(const QString& accepted) {
  const QList<QMimeType> types = mime_types_of(accepted.trimmed().toLower());
  return !types.isEmpty() && std::all_of(types.begin(), types.end(), [](const QMimeType& type) {
    return type.name().startsWith(QStringLiteral("image/"));
  });
}

}  // namespace

QString file_chooser_folder(const QStringList& accepted_types) {
  const bool wants_pictures =
      !accepted_types.isEmpty() &&
      std::all_of(accepted_types.begin(), accepted_types.end(), is_picture_type);
  if (wants_pictures) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir(pictures).exists()) return pictures;
  }
  return QDir::homePath();
}

QString file_chooser_filter(const QStringList& accepted_types) {
  QStringList patterns;
  for (const QString& accepted : accepted_types) {
    const QString entry = accepted.trimmed().toLower();
    QStringList entry_patterns;
    if (entry.startsWith(u'.')) {
      // Entries are lowercased first, so .PNG becomes *.png.
      entry_patterns.push_back(u'*' + entry);
    } else {
      for (const QMimeType& type : mime_types_of(entry)) entry_patterns.append(type.globPatterns());
    }
    // A type the system cannot name by file name could hide files the page takes: no filter.
    if (entry_patterns.isEmpty()) return {};
    patterns.append(entry_patterns);
  }
  patterns.removeDuplicates();
  if (patterns.isEmpty()) return {};
  // Example: image/png and .jpg give "image/png, .jpg (*.png *.jpg)". The label shows the entries
  // as the page wrote them, untrimmed.
  return accepted_types.join(QStringLiteral(", ")) + QStringLiteral(" (") + patterns.join(u' ') +
         u')';
}

}  // namespace velmora::platform::linux_qt
