<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>This is an %1 error message with two %2 arguments</source>
        <translation>Dies ist eine %1 Fehlermeldung mit zwei %2 Argumenten</translation>
    </message>
    <message>
        <source>This is a status message</source>
        <translation>Dies ist eine Statusmeldung</translation>
    </message>
    <message>
        <source>Connection to ZOL_Config failed</source>
        <translation>Verbindung zu ZOL_Config fehlgeschlagen</translation>
    </message>
    <message>
        <source>Connection to ZOL_Config established</source>
        <translation>Verbindung zu ZOL_Config hergestellt</translation>
    </message>
    <message>
        <source>%1% disk free space</source>
        <translation>%1% freier Speicherplatz</translation>
    </message>
    <message>
        <source>All files of directory %1 are deleted</source>
        <translation>Alle Dateien des Verzeichnisses %1 sind gelöscht</translation>
    </message>
    <message>
        <source>%1% files of directory %2 are deleted</source>
        <translation>%1% der Dateien des Verzeichnisses %2 sind gelöscht</translation>
    </message>
</context>
</TS>
