// Answers modal windows as they come up, so that no test waits on a box.
// A QMessageBox is recorded and dismissed; any other modal window is handed
// to the test's own answer (once per window). A window nobody answers is
// closed after a while, and the test learns of it through Unanswered().
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace kelto::test {

class ModalAnswers {
public:
    using Answer = std::function<void(QWidget* dialog)>;

    explicit ModalAnswers(Answer answer = nullptr) : m_answer(std::move(answer)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start(10);
    }

    // Texts of the message boxes answered, in order.
    std::vector<std::string> boxes;
    // Object names of the other modal windows seen, in order.
    std::vector<std::string> dialogs;
    int Unanswered() const { return m_unanswered; }

private:
    void Tick() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // Each window is answered once: a dialog that comes to the top again
        // when a box over it has gone is still busy with its first answer.
        bool seen = false;
        for (const QPointer<QWidget>& h : m_handled) seen = seen || h == w;
        if (seen) {
            // Still on top long after its answer: close it so the test goes on.
            if (w == m_top && ++m_ticksOnTop > 300) {
                ++m_unanswered;
                w->close();
            } else if (w != m_top) {
                m_top = w;
                m_ticksOnTop = 0;
            }
            return;
        }
        m_handled.push_back(w);
        m_top = w;
        m_ticksOnTop = 0;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes.push_back(box->text().toStdString());
            QMetaObject::invokeMethod(box, [box] { box->accept(); }, Qt::QueuedConnection);
            return;
        }
        dialogs.push_back(w->objectName().toStdString());
        if (!m_answer) {
            ++m_unanswered;
            QMetaObject::invokeMethod(w, [w] { w->close(); }, Qt::QueuedConnection);
            return;
        }
        QPointer<QWidget> guarded(w);
        QMetaObject::invokeMethod(w, [this, guarded] { if (guarded) m_answer(guarded); }, Qt::QueuedConnection);
    }

    Answer m_answer;
    QTimer m_timer;
    std::vector<QPointer<QWidget>> m_handled;
    QPointer<QWidget> m_top;
    int m_ticksOnTop = 0;
    int m_unanswered = 0;
};

}  // namespace kelto::test
