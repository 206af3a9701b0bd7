// A change of a modifier rebuilds the tables once and asks for one repaint;
// choosing a generator asks for none (the caller repaints).
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "jximagemanager.h"
#include "jxlutmodifiers.h"

// Each test function and data row gets a fresh manager holding a small grey ramp with its
// histogram and tables built, so modifier state never carries over. The tests then drive modifiers
// through their setters and count the manager's repaintRequired signals, or read a table while
// that signal is being delivered.
class JXLutSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_manager = std::make_unique<JXImageManager>();
        DImage image(64, 64, 8, 1);
        // The cast wraps at 256, so the 4096 pixels hold every grey value from 0 to 255 exactly 16
        // times.
        for (int i = 0; i < 64 * 64; ++i)
            image.plane(0)[i] = static_cast<uint8_t>(i);
        m_manager->pyramid.createFrom(image);
        m_manager->computeHistogram(QRect(), 0);
        m_manager->updateLuts();
    }

    void cleanup() { m_manager.reset(); }

    void eachChangeRequestsOneRepaint_data()
    {
        // The number is an index into the manager's modifiers, and moveValue() picks its cast by
        // it, so both must follow the order of that array.
        QTest::addColumn<int>("modifier");
        QTest::newRow("negative") << 0;
        QTest::newRow("brightness/contrast") << 1;
        QTest::newRow("levels") << 2;
    }

    void eachChangeRequestsOneRepaint()
    {
        QFETCH(int, modifier);
        JXLutModifier *step = m_manager->modifiers[modifier];
        QSignalSpy repaints(m_manager.get(), &JXImageManager::repaintRequired);
        QSignalSpy changes(step, &JXLiveEnhancement::changed);

        step->setEnabled(true);
        QCOMPARE(repaints.count(), 1);
        step->setEnabled(true);
        QCOMPARE(repaints.count(), 1);

        moveValue(modifier);
        QCOMPARE(repaints.count(), 2);
        if (modifier != 0) {
            moveValue(modifier);  // the same value again: no change
            QCOMPARE(repaints.count(), 2);
        }

        step->setEnabled(false);
        QCOMPARE(repaints.count(), 3);
        // The modifier reported as often as the manager asked for a repaint: enabling, one new
        // value, disabling.
        QCOMPARE(changes.count(), 3);
    }

    void tablesFollowTheModifierBeforeTheRepaint()
    {
        auto *brightness = static_cast<JXBrightnessContrastLutModifier *>(m_manager->modifiers[1]);
        brightness->setEnabled(true);
        // No table entry is negative, so -1 remaining here would show that no repaint was
        // requested.
        int entryAtRepaint = -1;
        // Connected directly within one thread, the lambda runs inside setBrightness() and sees
        // the tables as they are when the signal is emitted.
        connect(m_manager.get(), &JXImageManager::repaintRequired, this,
                [&] { entryAtRepaint = m_manager->luts()[0][0]; });
        brightness->setBrightness(100);
        QCOMPARE(entryAtRepaint, 255);
    }

    void choosingAGeneratorRequestsNoRepaint()
    {
        QSignalSpy repaints(m_manager.get(), &JXImageManager::repaintRequired);
        m_manager->setEnhancement(3);
        m_manager->setEnhancement(0);
        QCOMPARE(repaints.count(), 0);
    }

private:
    void moveValue(int modifier)
    {
        if (modifier == 1)
            static_cast<JXBrightnessContrastLutModifier *>(m_manager->modifiers[1])->setBrightness(10);
        else if (modifier == 2)
            static_cast<JXLevelsLutModifier *>(m_manager->modifiers[2])->setRange(0, 20, 200);
        else
            m_manager->modifiers[0]->onParamsChanged();  // Negative has no value: one report
    }

    std::unique_ptr<JXImageManager> m_manager;
};

QTEST_MAIN(JXLutSignalsTest)
#include "jxlutsignals_qtest.moc"
