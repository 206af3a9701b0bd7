/*
 * Turns one-line texts into QVariants and back. parse cuts the text at its first colon and tries
 * the kinds one after another, while format switches on the variant's exact type id and writes the
 * matching text. Lists go through Qt's JSON classes: fromJson builds the nested variants, and
 * toJson falls back on format for an element that has no JSON form, so those two call each other.
 * Null and empty strings or byte arrays stay distinct in both directions. The functions share no
 * state beyond constants.
 */
#include "probevalue.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// Larger byte arrays print as a digest: a line of megabytes helps no one.
constexpr qsizetype kMaxPrintedBytes = 1 << 20;
// Pixmaps made from "pixmap:WxH" stay small enough for one frame.
constexpr int kMaxPixmapSide = 8192;

// Gives the fewest digits that still read back as the same double, so 0.1 prints as "0.1" and
// parse restores the identical value.
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Succeeds only with exactly count parts, so "1,2," fails for two numbers because the trailing
// comma yields a third, empty part. The caller provides room for count doubles; when a later part
// is bad, the earlier ones have already been written to out.
bool parseNumbers(const QString &text, int count, double *out)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// Leaves *array untouched on failure. Valid JSON whose top level is an object is refused too.
bool parseJsonArray(const QString &text, QJsonArray *array)
{
    QJsonParseError status;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &status);
    if (status.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    *array = doc.array();
    return true;
}

// Picks the variant type from the value, since JSON has a single number type: 2 and 2.0 become
// int, 2.5 stays double, and so does 3000000000, which exceeds 32 bits. Strings are taken
// literally, so "int:3" inside a list stays a string.
QVariant fromJson(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double: {
        const double d = json.toDouble();
        // The range test must precede the cast, because converting an out-of-range double to an
        // integer is undefined.
        if (std::floor(d) == d && d >= std::numeric_limits<qint32>::min()
            && d <= std::numeric_limits<qint32>::max())
            return qint32(d);
        return d;
    }
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : json.toArray())
            list << fromJson(element);
        return list;
    }
    // JSON null ends up here, which mirrors toJson writing an invalid variant as null; objects
    // also become the invalid variant.
    default:
        return QVariant();
    }
}

// Reverses fromJson for the types JSON can hold. Ints and doubles both become JSON numbers, so a
// double 2.0 in a list prints as 2 and parses back as an int.
QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(toJson(element));
        return array;
    }
    // Other element types are stored as their format text: a QSize of 4 by 3 becomes the string
    // "size:4,3" and is still a string when parsed again. The recursion ends because format calls
    // toJson only for a QVariantList, which has its own case above.
    default:
        return ProbeValue::format(value);
    }
}

// The compact form contains no line breaks, which keeps the printed value on one line.
QString compactJson(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString quoted(const QString &text)
{
    // A one-element array is the simplest way to have Qt escape a string.
    const QString json = compactJson(QJsonArray{text});
    // Drops the array's outer brackets: ["a\"b"] becomes "a\"b", quotes and escapes included.
    return json.mid(1, json.size() - 2);
}

// The gradient runs from corner to corner, so the colour changes along both axes. A new QPixmap
// has undefined content, hence the fill covers its whole rectangle.
QPixmap testPixmap(int width, int height)
{
    QPixmap pixmap(width, height);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(0x33, 0x66, 0x99));
    gradient.setColorAt(1, QColor(0xFF, 0xCC, 0x00));
    painter.fillRect(pixmap.rect(), gradient);
    return pixmap;
}

bool parseColor(const QString &text, QColor *color)
{
    // Has to be handled before the general case, which treats an invalid colour as a parse
    // failure.
    if (text == QLatin1String("invalid")) {
        *color = QColor();
        return true;
    }
    if (text.contains(QLatin1Char(','))) {
        const QStringList parts = text.split(QLatin1Char(','));
        if (parts.size() != 3 && parts.size() != 4)
            return false;
        // Alpha starts at 255, so "255,0,0" gives opaque red and only a fourth part changes it.
        int c[4] = {0, 0, 0, 255};
        for (int i = 0; i < parts.size(); ++i) {
            bool ok = false;
            c[i] = parts[i].trimmed().toInt(&ok);
            if (!ok || c[i] < 0 || c[i] > 255)
                return false;
        }
        *color = QColor(c[0], c[1], c[2], c[3]);
        return true;
    }
    *color = QColor::fromString(text);
    return color->isValid();
}

} // namespace

// Sets *value only on success and *error only on failure, so a caller must go by the return value;
// neither pointer may be null. Kinds are matched exactly, including case.
bool ProbeValue::parse(const QString &text, QVariant *value, QString *error)
{
    if (text.isEmpty() || text == QLatin1String("none")) {
        *value = QVariant();
        return true;
    }
    // Only the first colon separates, so "string:a:b" has the kind "string" and the value "a:b".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString kind = colon < 0 ? text : text.left(colon);
    const QString rest = colon < 0 ? QString() : text.mid(colon + 1);
    bool ok = false;
    double d[4] = {};

    if (kind == QLatin1String("bool")) {
        if (rest == QLatin1String("true") || rest == QLatin1String("false")) {
            *value = rest == QLatin1String("true");
            return true;
        }
        *error = QStringLiteral("bool wants true or false");
        return false;
    }
    if (kind == QLatin1String("int")) {
        const qint32 n = rest.toInt(&ok);
        if (ok)
            *value = n;
        else
            *error = QStringLiteral("int wants a signed 32-bit number");
        return ok;
    }
    if (kind == QLatin1String("double")) {
        const double x = rest.toDouble(&ok);
        if (ok)
            *value = x;
        else
            *error = QStringLiteral("double wants a number");
        return ok;
    }
    if (kind == QLatin1String("string")) {
        if (rest == QLatin1String("null")) {
            *value = QString();
        } else if (rest.startsWith(QLatin1Char('"'))) {
            QJsonArray array;
            // The brackets make the quoted text a JSON document. The size check then refuses input
            // such as "a","b", which would parse as two elements.
            if (!parseJsonArray(QLatin1Char('[') + rest + QLatin1Char(']'), &array) || array.size() != 1
                || !array.at(0).isString()) {
                *error = QStringLiteral("string: bad quoted text");
                return false;
            }
            *value = array.at(0).toString();
        } else {
            // Not null, even when empty.
            *value = rest.isNull() ? QString(QLatin1String("")) : rest;
        }
        return true;
    }
    if (kind == QLatin1String("strings") || kind == QLatin1String("list")) {
        QJsonArray array;
        if (!parseJsonArray(rest, &array)) {
            *error = kind + QStringLiteral(" wants a JSON array");
            return false;
        }
        // Both kinds share the array parsing. A list may mix types and nest, whereas strings
        // refuses the whole value at the first element that is not a string.
        if (kind == QLatin1String("list")) {
            *value = fromJson(array);
            return true;
        }
        QStringList list;
        for (const QJsonValue &element : array) {
            if (!element.isString()) {
                *error = QStringLiteral("strings wants an array of strings");
                return false;
            }
            list << element.toString();
        }
        *value = list;
        return true;
    }
    if (kind == QLatin1String("bytes")) {
        if (rest == QLatin1String("null")) {
            *value = QByteArray();
            return true;
        }
        // The abort option matters: by default Qt skips characters outside the base64 alphabet and
        // would return altered bytes instead of an error.
        const auto decoded = QByteArray::fromBase64Encoding(rest.toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            *error = QStringLiteral("bytes wants base64");
            return false;
        }
        *value = decoded.decoded.isNull() ? QByteArray("", 0) : decoded.decoded;
        return true;
    }
    // A wrong count or a bad number makes this condition false, so "rect:1,2,3" runs on to the
    // last error and is reported as an unknown value. The same goes for point.
    if (kind == QLatin1String("rect") && parseNumbers(rest, 4, d)) {
        *value = QRectF(d[0], d[1], d[2], d[3]);
        return true;
    }
    if (kind == QLatin1String("point") && parseNumbers(rest, 2, d)) {
        *value = QPointF(d[0], d[1]);
        return true;
    }
    if (kind == QLatin1String("size")) {
        const QStringList parts = rest.split(QLatin1Char(','));
        bool okW = false, okH = false;
        if (parts.size() == 2) {
            const int w = parts[0].trimmed().toInt(&okW);
            const int h = parts[1].trimmed().toInt(&okH);
            if (okW && okH) {
                *value = QSize(w, h);
                return true;
            }
        }
        *error = QStringLiteral("size wants w,h in integers");
        return false;
    }
    if (kind == QLatin1String("color")) {
        QColor color;
        if (!parseColor(rest, &color)) {
            *error = QStringLiteral("color wants #rrggbb, #aarrggbb, r,g,b[,a] or invalid");
            return false;
        }
        *value = color;
        return true;
    }
    if (kind == QLatin1String("pixmap")) {
        if (rest == QLatin1String("null")) {
            *value = QPixmap();
            return true;
        }
        const QStringList parts = rest.split(QLatin1Char('x'));
        bool okW = false, okH = false;
        const int w = parts.size() == 2 ? parts[0].toInt(&okW) : 0;
        const int h = parts.size() == 2 ? parts[1].toInt(&okH) : 0;
        // Text without exactly one "x" leaves both flags false and is refused here, as are sides
        // of 0 or 8193.
        if (!okW || !okH || w < 1 || h < 1 || w > kMaxPixmapSide || h > kMaxPixmapSide) {
            *error = QStringLiteral("pixmap wants WxH (1 to %1) or null").arg(kMaxPixmapSide);
            return false;
        }
        *value = testPixmap(w, h);
        return true;
    }
    *error = QStringLiteral("unknown value \"%1\"").arg(text);
    return false;
}

QString ProbeValue::format(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("none");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    case QMetaType::Int:
        return QStringLiteral("int:") + QString::number(value.toInt());
    case QMetaType::Double:
        return QStringLiteral("double:") + number(value.toDouble());
    case QMetaType::QString: {
        const QString text = value.toString();
        return QStringLiteral("string:") + (text.isNull() ? QStringLiteral("null") : quoted(text));
    }
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QString &text : value.toStringList())
            array.append(text);
        return QStringLiteral("strings:") + compactJson(array);
    }
    case QMetaType::QVariantList:
        return QStringLiteral("list:") + compactJson(toJson(value).toArray());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Tested before anything else, since a null array also has size 0 and would otherwise
        // print like an empty one, as "bytes:".
        if (bytes.isNull())
            return QStringLiteral("bytes:null");
        // An array of exactly 1048576 bytes still prints in full. The digest form cannot be sent
        // back: "#" is not base64, so parse rejects it.
        if (bytes.size() > kMaxPrintedBytes)
            return QStringLiteral("bytes:#%1:sha256:%2")
                .arg(bytes.size())
                .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        return QStringLiteral("bytes:") + QString::fromLatin1(bytes.toBase64());
    }
    case QMetaType::QRectF: {
        const QRectF r = value.toRectF();
        return QStringLiteral("rect:%1,%2,%3,%4")
            .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("size:%1,%2").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPointF: {
        const QPointF p = value.toPointF();
        return QStringLiteral("point:%1,%2").arg(number(p.x()), number(p.y()));
    }
    // Alpha is written even for opaque colours: red prints as #ffff0000, which parse reads back
    // with the same alpha.
    case QMetaType::QColor: {
        const QColor c = qvariant_cast<QColor>(value);
        return QStringLiteral("color:") + (c.isValid() ? c.name(QColor::HexArgb) : QStringLiteral("invalid"));
    }
    // Only the dimensions are printed, so sending the line back produces the test gradient in that
    // size, not the received picture.
    case QMetaType::QPixmap: {
        const QPixmap p = qvariant_cast<QPixmap>(value);
        return p.isNull() ? QStringLiteral("pixmap:null")
                          : QStringLiteral("pixmap:%1x%2").arg(p.width()).arg(p.height());
    }
    // An unsigned 7 prints as variant:uint:"7". Since parse knows no kind "variant", such a line
    // is refused as input.
    default:
        return QStringLiteral("variant:%1:%2")
            .arg(QString::fromLatin1(value.metaType().name()), quoted(value.toString()));
    }
}

// The blob is a QDataStream holding a QString name followed by a QByteArray content, and must be
// read in that order. The digest covers the content alone, so it can be compared with the SHA-256
// of the file itself.
QString ProbeValue::formatImageFile(const QByteArray &blob)
{
    QDataStream in(blob);
    // Must come before the first read, because the version decides how the stream's data is
    // decoded.
    in.setVersion(QDataStream::Qt_4_6);
    QString name;
    QByteArray content;
    in >> name >> content;
    // QJsonObject keeps its keys sorted, so the output order is name, sha256, size whatever the
    // order here.
    const QJsonObject object{
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), double(content.size())},
        {QStringLiteral("sha256"),
         QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())},
    };
    return QStringLiteral("file:") + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
