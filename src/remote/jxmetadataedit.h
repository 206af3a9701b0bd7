#pragma once
// The remote's metadata view. The wall sends its metadata as HTML; the view
// shows its text with the wall's formatting (JXMetadataHtml) instead of
// handing it to Qt's HTML import, which would read the files that images
// and style sheets name and lay out tables and sizes of any cost.
#include <QTextEdit>

class JXMetadataEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit JXMetadataEdit(QWidget *parent = nullptr);

    // Nothing in the view's documents names a resource. Should one still be
    // asked for, a null answer would let the document fall back to reading
    // the file itself, so an answer is always given.
    QVariant loadResource(int type, const QUrl &name) override;

public slots:
    // Shows the wall's metadata, replacing what was shown; `unreceived`
    // characters of it after the HTML given never reached the remote.
    void setMetadataHtml(const QString &html, qint64 unreceived = 0);
};
