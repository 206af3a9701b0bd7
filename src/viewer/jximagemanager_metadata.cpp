// What a load takes from the reading session besides the pixels: the
// metadata by key and as HTML text, and the names of the channels.
#include "jximagemanager.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kHeapKey = QStringLiteral("heap");
const QString kCustomPrefix = QStringLiteral("custom/");
const QString kRawPrefix = QStringLiteral("raw/");

QString metadataLine(const QString &key, const QVariant &value)
{
    // Values come from the file: escaped, so that a "<" in them shows as
    // itself instead of swallowing the rest of the text.
    return key.toHtmlEscaped() + QStringLiteral(": <b>") + value.toString().toHtmlEscaped() +
           QStringLiteral("</b>");
}

} // namespace

void JXImageManager::buildMetadataHash(const QString &file)
{
    m_metadataHash.clear();

    static const QRegularExpression blankRun(QStringLiteral("\n{3,}"));
    QString heap = QString::fromStdString(m_session.metadataText());
    heap.replace(blankRun, QStringLiteral("\n\n"));
    m_metadataHash.insert(kHeapKey, heap);

    for (const auto &entry : m_session.metadata())
        m_metadataHash.insert(QString::fromStdString(entry.first),
                              QString::fromStdString(entry.second));

    if (!file.isEmpty()) {
        const QFileInfo info(file);
        m_metadataHash.insert(QStringLiteral("file_path"), info.absolutePath());
        m_metadataHash.insert(QStringLiteral("file_name"), info.fileName());
    }
}

void JXImageManager::buildMetadataHtml()
{
    QStringList ordinary;
    QStringList custom;
    for (auto it = m_metadataHash.cbegin(); it != m_metadataHash.cend(); ++it) {
        const QString &key = it.key();
        if (key.startsWith(kCustomPrefix))
            custom << metadataLine(key, it.value()) + QStringLiteral("<br>");
        else if (key != kHeapKey && !key.startsWith(kRawPrefix))
            ordinary << metadataLine(key, it.value());
    }
    ordinary.sort(Qt::CaseSensitive);
    // The hash has no order of its own; sorted, the text is the same on
    // every run.
    custom.sort(Qt::CaseSensitive);

    m_metadataHtml = ordinary.join(QStringLiteral("<br />"));
    m_metadataHtml += QStringLiteral("<h3>Custom</h3>");
    m_metadataHtml += custom.join(QString());
    const QString heap = m_metadataHash.value(kHeapKey).toString();
    if (!heap.isEmpty())
        m_metadataHtml += QStringLiteral("<h3>") + kHeapKey + QStringLiteral("</h3><pre>") +
                          heap.toHtmlEscaped() + QStringLiteral("</pre>");
}

void JXImageManager::rebuildChannelNames()
{
    m_channelNameList.clear();
    const int channels = channelCount();
    m_channelNameList << tr("Hide");
    if (channels == 1) {
        m_channelNameList << tr("ch 1 (Luminance)");
    } else if (channels == 3) {
        m_channelNameList << tr("ch 1 (Red)") << tr("ch 2 (Green)") << tr("ch 3 (Blue)");
    } else {
        for (int i = 1; i <= channels; ++i)
            m_channelNameList << tr("ch %1").arg(i);
    }

    // The session holds an empty text for a channel the file does not name;
    // such a channel keeps its number-only entry.
    const std::vector<std::string> &names = m_session.channelNames();
    const size_t named = std::min(names.size(), static_cast<size_t>(channels));
    for (size_t j = 0; j < named; ++j) {
        if (names[j].empty())
            continue;
        m_channelNameList[static_cast<int>(j) + 1] =
            tr("ch %1 (%2)").arg(QString::number(j + 1), QString::fromStdString(names[j]));
    }

    JXLiveEnhancement::sharedChannelNames = &m_channelNameList;
}
