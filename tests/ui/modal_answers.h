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
        if (w == m_handled) {
            // Still up long after its answer: close it so the test goes on.
            if (++m_ticksOnHandled > 300) {
                ++m_unanswered;
                w->close();
            }
            return;
        }
        m_handled = w;
        m_ticksOnHandled = 0;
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
    QPointer<QWidget> m_handled;
    int m_ticksOnHandled = 0;
    int m_unanswered = 0;
};

}  // namespace kelto::test
