#include "app/session_bindings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "app/message_boxes.h"

void TQtDispatcher::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

bool TQtDispatcher::IsMainThread() const {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool TQtConnectPrompt::AskConnect() {
  ++m_OpenCount;
  const bool ok =
      m_Boxes.OkCancel(QStringLiteral("Click OK to simulate connecting mains connector"),
                       QStringLiteral("Connect.."));
  --m_OpenCount;
  return ok;
}
