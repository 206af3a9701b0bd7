#pragma once
// Live enhancement: the steps that turn samples of any depth and type into
// 8-bit display values through one table per channel. A generator (exactly
// one is active) builds the tables from the per-channel histograms; the
// enabled modifiers then change them in a fixed order. The image manager
// owns the steps and rebuilds the tables whenever a step reports `changed()`.
//
// Tables hold one display value per histogram bin: 256 entries for 8-bit,
// 32-bit and floating-point samples, 65536 for 16-bit samples.
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "dhistogram.h"

class QWidget;

using JXHistogramList = std::vector<DHistogram>;
using JXDisplayTable = std::vector<unsigned char>;
using JXDisplayTableList = std::vector<JXDisplayTable>;

class JXLiveEnhancement : public QObject
{
    Q_OBJECT

public:
    explicit JXLiveEnhancement(QObject *parent = nullptr);
    ~JXLiveEnhancement() override;

    // The widget that edits the step's parameters; none by default. The
    // caller that shows it owns it.
    virtual QWidget *controlsWidget();

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    bool isEnabled() const { return m_enabled; }
    int outputBits() const { return m_outputBits; }
    // Number of display levels L = 2^outputBits (256).
    int levels() const { return 1 << m_outputBits; }

    // "Hide" followed by one name per channel of the shown image, published
    // by the image manager (which clears it again when it is destroyed).
    // Null while no image manager has published its list.
    static const QStringList *sharedChannelNames;

signals:
    // The step's parameters or its enabled flag changed: the tables must be
    // rebuilt and the picture repainted.
    void changed();

public slots:
    void onParamsChanged();
    // Emits changed() only when the flag really changes.
    void setEnabled(bool enabled);
    void setChannelNames(const QStringList *names);

private:
    int m_outputBits = 8;
    bool m_enabled = false;
    QString m_name = QStringLiteral("noname");
};

// A step that builds the tables from the histograms. The base operation only
// makes room: at least one table per histogram, each at least as long as its
// histogram has bins (new entries 0; tables never shrink).
class JXLutGenerator : public JXLiveEnhancement
{
    Q_OBJECT

public:
    explicit JXLutGenerator(QObject *parent = nullptr);

    virtual void apply(JXHistogramList *histograms, JXDisplayTableList *tables);
};

// A step that changes tables a generator built. It changes table i only for
// i below the histogram count, so a table past the channels stays as it is.
class JXLutModifier : public JXLiveEnhancement
{
    Q_OBJECT

public:
    explicit JXLutModifier(QObject *parent = nullptr);

    virtual void apply(JXHistogramList *histograms, JXDisplayTableList *tables) = 0;
};
