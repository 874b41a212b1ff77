/*
 * Post queues each task on the application object's event loop, so it runs later on the thread
 * that owns that object. IsMainThread compares against that thread and is false when there is no
 * application object.
 */
#include "app/session_bindings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

void TQtDispatcher::Post(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

bool TQtDispatcher::IsMainThread() const {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}
