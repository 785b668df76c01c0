#pragma once

// The widget tests' precompiled headers: the logic tests' and the widgets they all build.
#include "TestPch.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
