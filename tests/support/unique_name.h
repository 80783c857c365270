#pragma once

// Object names of their own for each test, so that test processes running side by side never
// meet in /dev/shm.

#include <QUuid>

#include <string>

inline std::string uniqueObjectName(const char* stem)
{
    return std::string("vantorel-test-") + stem + "-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
}
