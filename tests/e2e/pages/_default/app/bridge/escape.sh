#!/bin/sh
echo escaped
