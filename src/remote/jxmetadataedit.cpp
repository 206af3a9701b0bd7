#include "jxmetadataedit.h"

#include "jxmetadatahtml.h"

#include <QImage>
#include <QTextDocument>

namespace {

// Side of the grey square shown in place of any image.
constexpr int kPlaceholderSide = 16;

QImage placeholderImage()
{
    QImage image(kPlaceholderSide, kPlaceholderSide, QImage::Format_RGB32);
    image.fill(Qt::lightGray);
    return image;
}

} // namespace

JXMetadataEdit::JXMetadataEdit(QWidget *parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
}

void JXMetadataEdit::setMetadataHtml(const QString &html, qint64 unreceived)
{
    // Built aside and then swapped in: the view lays out a new document in
    // steps between events, while text added to the shown one would be
    // laid out at once.
    auto *fresh = new QTextDocument(this);
    fresh->setDefaultFont(font());
    JXMetadataHtml::fillDocument(fresh, html, unreceived);
    QTextDocument *shown = document();
    // The first document belongs to the view's text control, which deletes
    // it when it is replaced; the later ones are this view's.
    const bool ownShown = shown->parent() == this;
    setDocument(fresh);
    if (ownShown)
        delete shown;
}

QVariant JXMetadataEdit::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    if (type == QTextDocument::ImageResource) {
        static const QImage placeholder = placeholderImage();
        return placeholder;
    }
    // Empty but not null: a null string would count as "not loaded".
    return QString(QLatin1String(""));
}
