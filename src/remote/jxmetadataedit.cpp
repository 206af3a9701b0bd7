#include "jxmetadataedit.h"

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
