#pragma once

#include <QString>
#include <QStringList>

namespace velmora::platform::linux_qt {

// Where the page's file chooser opens: the user's pictures folder when the page asks only for
// pictures and that folder exists, otherwise the home folder; never the program's working folder.
QString file_chooser_folder(const QStringList& accepted_types);

// The chooser's name filter for the page's accepted types (MIME types, "image/*" wildcards or
// ".ext" suffixes); empty when the page accepts anything.
QString file_chooser_filter(const QStringList& accepted_types);

}  // namespace velmora::platform::linux_qt
