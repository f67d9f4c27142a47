/*
 * Binds the two Java classes to native code by name: the JVM finds each function through its Java_
 * prefix, class and method, so a renamed class or method needs the matching change here. cload
 * returns the jlong handle that crelease takes back. The calculation and query methods of
 * QXApproxModel receive the Java object instead of a handle.
 */
#pragma once
// The native methods of the Java classes net.quorvel.qxmodel.QXApproxModel and
// net.quorvel.qxmodel.Version: the only functions libqxmodel_jni exports.

#include "anvil/QXCore.h"

#include <jni.h>

extern "C" {

QX_API jlong JNICALL Java_net_quorvel_qxmodel_QXApproxModel_cload(JNIEnv* env, jclass, jbyteArray data);
QX_API jint JNICALL Java_net_quorvel_qxmodel_QXApproxModel_crelease(JNIEnv* env, jclass, jlong handle);
QX_API jdoubleArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalc(JNIEnv* env, jobject self, jdoubleArray x);
QX_API jdoubleArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalcAE(JNIEnv* env, jobject self, jdoubleArray x);
QX_API jobjectArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalcGrad(JNIEnv* env, jobject self, jdoubleArray x,
                                                                             jint order);
QX_API jobjectArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalcGradAE(JNIEnv* env, jobject self,
                                                                               jdoubleArray x, jint order);
QX_API jstring JNICALL Java_net_quorvel_qxmodel_QXApproxModel_cdescription(JNIEnv* env, jobject self);
QX_API jboolean JNICALL Java_net_quorvel_qxmodel_QXApproxModel_chasAE(JNIEnv* env, jobject self);
QX_API jint JNICALL Java_net_quorvel_qxmodel_QXApproxModel_cinputSize(JNIEnv* env, jobject self);
QX_API jint JNICALL Java_net_quorvel_qxmodel_QXApproxModel_coutputSize(JNIEnv* env, jobject self);
// A static method of Version, hence the jclass, so calling it needs no model object.
QX_API jstring JNICALL Java_net_quorvel_qxmodel_Version_cgetVersionString(JNIEnv* env, jclass);

}  // extern "C"
