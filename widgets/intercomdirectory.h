#pragma once

#include <QIcon>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QListWidgetItem;

// The intercom directory: the users logged in elsewhere, sorted, each free (no icon) or busy (a
// cross); a click on a free user reports it. Layout from "intercomdirectory.ui".
class IntercomDirectory : public QWidget
{
    Q_OBJECT

public:
    // Kept as an int in each row's Qt::UserRole.
    enum ItemState
    {
        Idle = 0,
        Busy = 1
    };

    explicit IntercomDirectory(QWidget* parent = nullptr);

    // A name listed in any letter case is not added again.
    void addUser(const QString& name, const QString& presence);
    void updateUser(const QString& name, const QString& presence);
    void removeUser(const QString& name);
    void cleanUp();

signals:
    void userSelected(QString user);

public slots:
    void blockUsers(QStringList list);
    void unblockUsers(QStringList list);
    // The users a conference calls are shown busy.
    void onDialOut(QStringList list);

protected:
    void changeEvent(QEvent* event) override;
    virtual void setupUi();
    virtual void retranslateUi();

private slots:
    void onItemClicked(QListWidgetItem* item);

private:
    void setState(int row, ItemState state);
    void setStateOfAll(const QStringList& names, ItemState state);

    QListWidget* m_userList = nullptr;
    QIcon m_busyIcon;
    QIcon m_idleIcon;
};
