#pragma once

#include <QObject>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

// What every widget entry of the collection shares: its name (also the "What's this" text), its
// tool tip, the group "KWN Ubo" and the header named after the class in lower case. Each entry
// adds createWidget.
class WidgetPlugin : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    WidgetPlugin(const QString& name, const QString& toolTip, QObject* parent);

    bool isContainer() const override { return false; }
    bool isInitialized() const override { return m_initialized; }
    QIcon icon() const override;
    QString group() const override;
    QString includeFile() const override;
    QString name() const override { return m_name; }
    QString toolTip() const override { return m_toolTip; }
    QString whatsThis() const override { return m_name; }
    // The first call sets the flag; later calls do nothing.
    void initialize(QDesignerFormEditorInterface* core) override;

private:
    bool m_initialized = false;
    QString m_name;
    QString m_toolTip;
};
