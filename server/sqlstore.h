// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "metrics.h"
#include "store.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

// The store on Qt Sql: SQLite in a file (the default) or PostgreSQL. Both run the same
// statements; only the column type of generated ids differs in the schema.
class SqlStore : public Store
{
  public:
    // location: "sqlite:<file>", "postgresql:" (libpq's PG* environment) or
    // "postgresql://user:password@host:port/database". Upgrades the schema to the current
    // version; refuses a database whose schema is newer than this program knows. Reads and
    // transactions are timed and counted into figures, if given.
    static std::unique_ptr<SqlStore> open(const QString& location, QString& error,
                                          StoreFigures* figures = nullptr);
    ~SqlStore() override;

    static int currentSchemaVersion();
    int schemaVersion();

    std::optional<Account> accountByName(const QString& name) override;
    std::optional<Account> accountById(quint32 id) override;
    QVector<Account> accounts() override;
    bool mailInUse(const QString& mail) override;
    quint32 createAccount(const Account& account) override;
    bool removeAccount(quint32 id) override;
    bool setHandle(quint32 id, const QString& handle) override;
    bool setMail(quint32 id, const QString& mail) override;
    bool setPassword(quint32 id, const StoredPassword& password) override;
    bool setAdmin(quint32 id, bool admin) override;
    bool addAudit(const AuditEntry& entry) override;
    QVector<AuditEntry> audit(int newest) override;
    bool addBan(const Ban& ban) override;
    int liftBans(const QString& kind, const QString& target) override;
    QVector<Ban> activeBans(qint64 now) override;
    bool putRegistrationKey(const QString& mail, const QString& key, qint64 expiresAt) override;
    std::optional<QString> registrationMail(const QString& key, qint64 now) override;
    std::optional<QString> takeRegistrationKey(const QString& key, qint64 now) override;
    bool lastCallFailed() const override { return failed; }

  private:
    explicit SqlStore(const QString& connectionName);
    bool connect(QString& error);
    // After a failed statement: true when the connection had been lost (it is open again
    // unless that failed too).
    bool reopenIfLost();
    // The statement in this driver's words: the placeholders of schemaSteps() replaced.
    QString dialect(QString sql) const;
    bool upgradeSchema(QString& error);
    // Runs one statement; after a failure outside a transaction it checks the connection,
    // reopens it if it was lost and runs the statement once more.
    bool run(QSqlQuery& query, const QString& sql, const QVariantList& values = {});
    // Every change goes through here: the work's statements in one transaction, true only once
    // it committed. Outside a transaction SQLite commits a statement with RETURNING only when
    // the statement is reset, and the error of a failed commit there (a full disk) reaches
    // nobody: the caller would be told of rows that were never written. The commit's error
    // goes to error, unless the work put one there.
    bool transaction(const std::function<bool(QSqlQuery&)>& work, QString* error = nullptr);
    // A change of exactly one row.
    bool update(const QString& sql, const QVariantList& values);
    // The first column of the one row a change returns.
    std::optional<QVariant> returning(const QString& sql, const QVariantList& values);
    QVector<Account> selectAccounts(const QString& where, const QVariantList& values);
    // Times the read or transaction begun at started, and counts it as an error if it failed.
    void measure(StoreFigures::Operation operation, const QElapsedTimer& started);

    const QString connectionName;
    QSqlDatabase db;
    bool inTransaction = false;
    bool failed = false;
    StoreFigures* figures = nullptr;
};
