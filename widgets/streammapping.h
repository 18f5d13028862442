#pragma once

#include <QMap>
#include <QObject>
#include <QRegExp>
#include <QString>

#include <utility>
#include <vector>

// Display names of streams. A stream id may end in a mark "(S)" or "(L)" (any case): the text
// before it is looked up and the mark is appended to the display name unchanged. The workstation
// owns the one object and lends it to the announcement widgets and the volume panels, which follow
// changed().
class StreamMapping : public QObject
{
    Q_OBJECT

public:
    StreamMapping();

    // The id unchanged when its base has no display name; never adds entries.
    QString displayName(const QString& id) const;
    // Adds or replaces each pair in order, then emits changed() (also for no pairs).
    void defineMapping(const std::vector<std::pair<QString, QString>>& pairs);
    // Empties the mapping and emits changed().
    void clear();

signals:
    void changed();

private:
    QRegExp m_idPattern;
    QMap<QString, QString> m_mapping;
};
