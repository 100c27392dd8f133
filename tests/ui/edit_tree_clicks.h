// Clicks on a row of the settings tree as a mouse does: on its label.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <string>

#include "ui/controls/edit_tree.h"

namespace kelto::ui {

// Clicks 8 pixels inside the label's left edge, at its vertical middle. ASSERT fails the caller's
// test and returns early if the key has no row or the row has no valid label rect.
inline void ClickRow(CEditTree* tree, const std::string& key) {
    QTreeWidgetItem* item = tree->ItemOfKey(key);
    ASSERT_NE(item, nullptr) << key;
    const QRect label = CEditTree::LabelRect(tree->RowRect(item));
    ASSERT_TRUE(label.isValid()) << key;
    const QPoint at(label.left() + 8, label.center().y());
    // The events go to the viewport because an item view receives mouse input there, and row rects
    // are in viewport coordinates.
    QWidget* port = tree->viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(port, &release);
}

}  // namespace kelto::ui
