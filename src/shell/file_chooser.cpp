// The file picker of the app's pages (an <input type=file>): Qt's dialog, filtered by
// what the input accepts, opened in the folder the last file came from.
#include "shell/external_links.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineView>

namespace lumivane::shell {

namespace {

// The folder the last chosen file came from, for every page of this run.
QString& last_folder() {
    static QString folder;
    return folder;
}

QString start_folder() {
    const QString& last = last_folder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

// "*.pdf *.png" for accepted types such as "application/pdf", ".pdf" or "image/*".
QStringList accepted_patterns(const QStringList& accepted_types) {
    QMimeDatabase mime;
    QStringList patterns;
    for (const QString& raw : accepted_types) {
        const QString type = raw.trimmed().toLower();
        if (type.startsWith(QLatin1Char('.'))) {
            patterns << QStringLiteral("*") + type;
        } else if (type.endsWith(QLatin1String("/*"))) {
            const QString family = type.chopped(1);
            for (const QMimeType& known : mime.allMimeTypes())
                if (known.name().startsWith(family))
                    patterns << known.globPatterns();
        } else if (QMimeType known = mime.mimeTypeForName(type); known.isValid()) {
            patterns << known.globPatterns();
        }
    }
    patterns.removeDuplicates();
    return patterns;
}

} // namespace

QStringList ShellPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                   const QStringList& accepted_types) {
    if (mode != FileSelectOpen && mode != FileSelectOpenMultiple)
        return QWebEnginePage::chooseFiles(mode, old_files, accepted_types);
    const QStringList patterns = accepted_patterns(accepted_types);
    QString filter;
    if (!patterns.isEmpty())
        filter = QStringLiteral("Accepted files (%1);;All files (*)").arg(patterns.join(u' '));
    QWidget* parent = QWebEngineView::forPage(this);
    QStringList chosen;
    if (mode == FileSelectOpenMultiple) {
        chosen = QFileDialog::getOpenFileNames(parent, QString(), start_folder(), filter);
    } else {
        const QString file =
            QFileDialog::getOpenFileName(parent, QString(), start_folder(), filter);
        if (!file.isEmpty())
            chosen << file;
    }
    if (!chosen.isEmpty())
        last_folder() = QFileInfo(chosen.first()).absolutePath();
    return chosen;
}

} // namespace lumivane::shell
