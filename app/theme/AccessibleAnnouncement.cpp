#include "app/theme/AccessibleAnnouncement.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace quindle::app {
namespace {

// The name under which Qt's bridge keeps its connection to the accessibility bus, and the paths it gives
// the elements it serves there: an announcement from any other sender or path names no element.
constexpr char kBridgeConnection[] = "a11y";
constexpr char kElementPathPrefix[] = "/org/a11y/atspi/accessible/";
constexpr char kObjectEvents[] = "org.a11y.atspi.Event.Object";

}  // namespace

bool announceAccessibly(QAccessibleInterface* element, const QString& text, AnnouncementPoliteness politeness) {
  if (!QAccessible::isActive() || element == nullptr || !element->isValid() || text.trimmed().isEmpty()) return false;
  QDBusConnection bus(QString::fromLatin1(kBridgeConnection));
  if (!bus.isConnected()) return false;
  const QString path = QString::fromLatin1(kElementPathPrefix) + QString::number(QAccessible::uniqueId(element));
  QDBusMessage signal =
      QDBusMessage::createSignal(path, QString::fromLatin1(kObjectEvents), QStringLiteral("Announcement"));
  // The event's detail, its two numbers (the first the politeness), its datum and its properties.
  signal << QString() << static_cast<int>(politeness) << 0 << QVariant::fromValue(QDBusVariant(text)) << QVariantMap();
  return bus.send(signal);
}

}  // namespace quindle::app
