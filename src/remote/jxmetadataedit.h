#pragma once
// The remote's metadata view. The wall sends its metadata as HTML, and a
// QTextEdit would read every file that an <img> or a style sheet link of
// that HTML names, from the remote's own disk; a FIFO among them blocks it
// for good. This view never reads a resource: every image is a placeholder
// and every other resource is empty.
#include <QTextEdit>

class JXMetadataEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit JXMetadataEdit(QWidget *parent = nullptr);

    // A null answer would let the document fall back to reading the file
    // itself, so an answer is always given.
    QVariant loadResource(int type, const QUrl &name) override;
};
